#include "WebsitesEditor.hpp"

#include <gtkmm/dialog.h>
#include <gtkmm/label.h>
#include <gtkmm/window.h>

#include <string>
#include <vector>

#include "Accessible.hpp"

namespace kolvex::app::gui {

WebsitesEditor::WebsitesEditor(ItemPickers& model) : WebsitesEditor(model, Names{}) {}

WebsitesEditor::WebsitesEditor(ItemPickers& model, const Names& names)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 6), model_(model) {
  text_.set_wrap_mode(Gtk::WrapMode::WORD_CHAR);
  text_.set_monospace(true);
  // Tab moves on to the next control, as in every other field; websites never hold a tab.
  text_.set_accepts_tab(false);
  text_.set_top_margin(8);
  text_.set_bottom_margin(8);
  text_.set_left_margin(8);
  text_.set_right_margin(8);
  text_.set_size_request(-1, 96);
  setAccessibleName(text_, names.text);
  setAccessibleDescription(text_, "One website per line, or separated by commas or spaces");
  refused_ = text_.get_buffer()->create_tag("refused");
  refused_->property_underline() = Pango::Underline::ERROR;
  text_.get_buffer()->signal_changed().connect([this] {
    if (!updating_) model_.setWebsitesText(text_.get_buffer()->get_text());
  });
  // No scroller of its own: the page scrolls, and a box inside it would hide lines.
  frame_.set_child(text_);
  append(frame_);

  // Never hidden, only emptied: GTK 4.8 measures wrapping labels added to a box that is shown
  // in the same frame as one line each, and they overlap what follows. Empty, it takes no room.
  setAccessibleName(refusals_, names.refusals);
  append(refusals_);

  import_.set_tooltip_text("Add the websites of a text file");
  import_.set_halign(Gtk::Align::START);
  import_.signal_clicked().connect([this] { chooseFileToImport(); });
  append(import_);
}

void WebsitesEditor::update() {
  const std::string text = model_.websitesText();
  // Copying back what the user just typed would move the cursor to the end.
  if (std::string(text_.get_buffer()->get_text()) != text) {
    updating_ = true;
    text_.get_buffer()->set_text(text);
    updating_ = false;
  }
  markRefusedEntries();
  showRefusals();
}

// Entries come in the order of the text, so each is looked for after the one before it.
void WebsitesEditor::markRefusedEntries() {
  auto buffer = text_.get_buffer();
  buffer->remove_tag(refused_, buffer->begin(), buffer->end());
  const std::string text = buffer->get_text();
  std::size_t from = 0;
  for (const WebsiteEntry& entry : model_.websites()) {
    const std::size_t at = text.find(entry.text, from);
    if (at == std::string::npos) continue;
    from = at + entry.text.size();
    if (!entry.refusal) continue;
    const auto start = g_utf8_pointer_to_offset(text.data(), text.data() + at);
    const auto end = g_utf8_pointer_to_offset(text.data(), text.data() + from);
    buffer->apply_tag(refused_, buffer->get_iter_at_offset(static_cast<int>(start)),
                      buffer->get_iter_at_offset(static_cast<int>(end)));
  }
}

void WebsitesEditor::showRefusals() {
  while (auto* child = refusals_.get_first_child()) refusals_.remove(*child);
  // The service's messages name the entry itself; the list's own refusal (too many) comes last.
  std::vector<std::string> messages;
  for (const WebsiteEntry& entry : model_.websites()) {
    if (entry.refusal) messages.push_back(*entry.refusal);
  }
  if (auto whole = model_.websitesRefusal()) messages.push_back(std::move(*whole));
  for (const std::string& message : messages) {
    Gtk::Label& label = makeWrappingLabel(message);
    label.add_css_class("error");
    refusals_.append(label);
  }
}

void WebsitesEditor::chooseFileToImport() {
  auto* window = dynamic_cast<Gtk::Window*>(get_root());
  chooser_ = Gtk::FileChooserNative::create("Import Websites", *window,
                                            Gtk::FileChooser::Action::OPEN, "_Import", "_Cancel");
  auto filter = Gtk::FileFilter::create();
  filter->set_name("Text files");
  filter->add_mime_type("text/plain");
  chooser_->add_filter(filter);
  chooser_->signal_response().connect([this](int response) {
    if (response == Gtk::ResponseType::ACCEPT) {
      if (auto file = chooser_->get_file()) model_.importWebsites(file->get_path());
    }
  });
  chooser_->show();
}

}  // namespace kolvex::app::gui
