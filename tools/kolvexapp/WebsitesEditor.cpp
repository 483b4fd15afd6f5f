#include "WebsitesEditor.hpp"

#include <string>
#include <vector>

#include "Accessible.hpp"

namespace kolvex::app::gui {

WebsitesEditor::WebsitesEditor(BlockViewModel& model)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 6), model_(model) {
  text_.set_wrap_mode(Gtk::WrapMode::WORD_CHAR);
  text_.set_monospace(true);
  text_.set_top_margin(8);
  text_.set_bottom_margin(8);
  text_.set_left_margin(8);
  text_.set_right_margin(8);
  setAccessibleName(text_, "Websites");
  setAccessibleDescription(text_, "One website per line, or separated by commas or spaces");
  text_.get_buffer()->signal_changed().connect([this] {
    if (!updating_) model_.setWebsitesText(text_.get_buffer()->get_text());
  });
  scroller_.set_child(text_);
  scroller_.set_min_content_height(110);
  scroller_.set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
  scroller_.add_css_class("card");
  append(scroller_);

  setAccessibleName(refusals_, "Refused websites");
  refusals_.set_visible(false);
  append(refusals_);
}

void WebsitesEditor::update() {
  const std::string text = model_.websitesText();
  // Copying back what the user just typed would move the cursor to the end.
  if (std::string(text_.get_buffer()->get_text()) != text) {
    updating_ = true;
    text_.get_buffer()->set_text(text);
    updating_ = false;
  }
  showRefusals();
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
    auto* label = Gtk::make_managed<Gtk::Label>(message);
    label->set_xalign(0);
    label->set_wrap(true);
    label->set_selectable(false);
    label->add_css_class("error");
    refusals_.append(*label);
  }
  refusals_.set_visible(!messages.empty());
}

}  // namespace kolvex::app::gui
