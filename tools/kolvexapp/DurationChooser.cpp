#include "DurationChooser.hpp"

#include <adwaita.h>

#include <string>

#include "Accessible.hpp"

namespace kolvex::app::gui {

DurationChooser::DurationChooser(BlockViewModel& model)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 12), model_(model) {
  auto* linked = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 0);
  linked->add_css_class("linked");
  const auto& presets = BlockViewModel::presets();
  for (std::size_t index = 0; index < presets.size(); ++index) {
    auto* button = Gtk::make_managed<Gtk::ToggleButton>(presets[index].label);
    setAccessibleName(*button, presets[index].label);
    // Spread over the width, but not all as wide as the widest: that would set the narrowest
    // the window can be.
    button->set_hexpand(true);
    // Not a toggle group: a group keeps one button pressed, and a custom length has none.
    // The model chooses; pressing the chosen preset again only shows it pressed again.
    button->signal_toggled().connect([this, button, index] {
      if (updating_) return;
      if (button->get_active())
        model_.choosePreset(index);
      else
        update();
    });
    presets_.push_back(button);
    linked->append(*button);
  }
  append(*linked);

  GtkWidget* row = adw_entry_row_new();
  adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), "Custom length");
  custom_ = GTK_EDITABLE(row);
  setAccessibleDescription(managed(row), "At most 10 hours, such as 90 min, 2 hours or 1:30");
  g_signal_connect(row, "changed", G_CALLBACK(onCustomChanged), this);
  list_.add_css_class("boxed-list");
  list_.set_selection_mode(Gtk::SelectionMode::NONE);
  list_.append(managed(row));
  setAccessibleName(list_, "Custom length");
  append(list_);

  wrapAnywhere(refusal_);
  refusal_.add_css_class("error");
  refusal_.set_visible(false);
  append(refusal_);
}

void DurationChooser::onCustomChanged(GtkEditable* editable, void* self) {
  auto* chooser = static_cast<DurationChooser*>(self);
  if (!chooser->updating_) chooser->model_.setCustomDuration(gtk_editable_get_text(editable));
}

void DurationChooser::update() {
  updating_ = true;
  const auto chosen = model_.chosenPreset();
  for (std::size_t index = 0; index < presets_.size(); ++index) {
    presets_[index]->set_active(chosen && *chosen == index);
  }
  // A preset pressed replaces what was typed; blanks, which bring a preset back, stay as typed.
  const std::string typed = gtk_editable_get_text(custom_);
  if (chosen && typed.find_first_not_of(" \t\r\n") != std::string::npos) {
    gtk_editable_set_text(custom_, "");
  }
  const auto refusal = model_.durationRefusal();
  refusal_.set_text(refusal.value_or(""));
  refusal_.set_visible(refusal.has_value());
  updating_ = false;
}

}  // namespace kolvex::app::gui
