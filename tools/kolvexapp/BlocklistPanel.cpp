#include "BlocklistPanel.hpp"

#include <gtkmm/dialog.h>
#include <gtkmm/label.h>
#include <gtkmm/window.h>

#include "Accessible.hpp"

namespace kolvex::app::gui {

BlocklistPanel::BlocklistPanel(BlockViewModel& model)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 8), model_(model) {
  auto* saveRow = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
  name_.set_placeholder_text("Blocklist name");
  name_.set_hexpand(true);
  setAccessibleName(name_, "Blocklist name");
  saveRow->append(name_);
  save_.set_tooltip_text("Save the websites and applications under this name");
  saveRow->append(save_);
  append(*saveRow);

  names_.set_selection_mode(Gtk::SelectionMode::SINGLE);
  names_.add_css_class("boxed-list");
  setAccessibleName(names_, "Saved blocklists");
  names_.signal_selected_rows_changed().connect([this] { updateButtons(); });
  append(names_);

  auto* actions = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
  load_.set_tooltip_text("Use the websites and applications of the selected blocklist");
  rename_.set_tooltip_text("Give the selected blocklist the name typed above");
  delete_.set_tooltip_text("Delete the selected blocklist");
  delete_.add_css_class("destructive-action");
  import_.set_tooltip_text("Add the websites of a text file");
  import_.set_hexpand(true);
  import_.set_halign(Gtk::Align::END);
  for (Gtk::Button* button : {&load_, &rename_, &delete_, &import_}) actions->append(*button);
  append(*actions);

  setAccessibleName(problems_, "Blocklist problems");
  append(problems_);

  save_.signal_clicked().connect([this] { model_.saveBlocklist(name_.get_text()); });
  load_.signal_clicked().connect([this] {
    if (auto name = selectedName()) model_.loadBlocklist(*name);
  });
  rename_.signal_clicked().connect([this] {
    if (auto name = selectedName()) model_.renameBlocklist(*name, name_.get_text());
  });
  delete_.signal_clicked().connect([this] {
    if (auto name = selectedName()) model_.deleteBlocklist(*name);
  });
  import_.signal_clicked().connect([this] { chooseFileToImport(); });
  name_.signal_changed().connect([this] { updateButtons(); });
  updateButtons();
}

void BlocklistPanel::update() {
  const auto selected = selectedName();
  while (auto* child = names_.get_first_child()) names_.remove(*child);
  int index = 0;
  for (const std::string& name : model_.blocklistNames()) {
    auto* label = Gtk::make_managed<Gtk::Label>(name);
    label->set_xalign(0);
    label->set_margin(10);
    names_.append(*label);
    if (selected == name) names_.select_row(*names_.get_row_at_index(index));
    ++index;
  }
  names_.set_visible(names_.get_first_child() != nullptr);

  while (auto* child = problems_.get_first_child()) problems_.remove(*child);
  for (const std::string& problem : model_.blocklistProblems()) {
    auto* label = Gtk::make_managed<Gtk::Label>(problem);
    label->set_xalign(0);
    label->set_wrap(true);
    label->add_css_class("error");
    problems_.append(*label);
  }
  problems_.set_visible(problems_.get_first_child() != nullptr);
  updateButtons();
}

std::optional<std::string> BlocklistPanel::selectedName() const {
  const auto* row = names_.get_selected_row();
  if (!row) return std::nullopt;
  const auto* label = dynamic_cast<const Gtk::Label*>(row->get_child());
  if (!label) return std::nullopt;
  return std::string(label->get_text());
}

void BlocklistPanel::updateButtons() {
  const bool selected = selectedName().has_value();
  const bool named = !name_.get_text().empty();
  save_.set_sensitive(named);
  load_.set_sensitive(selected);
  rename_.set_sensitive(selected && named);
  delete_.set_sensitive(selected);
}

void BlocklistPanel::chooseFileToImport() {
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
