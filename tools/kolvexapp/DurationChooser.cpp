#include "DurationChooser.hpp"

#include "Accessible.hpp"

namespace kolvex::app::gui {

DurationChooser::DurationChooser(BlockViewModel& model)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 6), model_(model) {
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 12);
  auto* linked = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 0);
  linked->add_css_class("linked");
  const auto& presets = BlockViewModel::presets();
  for (std::size_t index = 0; index < presets.size(); ++index) {
    auto* button = Gtk::make_managed<Gtk::ToggleButton>(presets[index].label);
    setAccessibleName(*button, presets[index].label);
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
  row->append(*linked);

  custom_.set_placeholder_text("Custom, e.g. 1h30m");
  custom_.set_hexpand(true);
  setAccessibleName(custom_, "Custom duration");
  setAccessibleDescription(custom_, "A length of at most 10 hours, such as 45m or 1h30m");
  custom_.signal_changed().connect([this] {
    if (!updating_) model_.setCustomDuration(custom_.get_text());
  });
  row->append(custom_);
  append(*row);

  refusal_.set_xalign(0);
  refusal_.set_wrap(true);
  refusal_.add_css_class("error");
  refusal_.set_visible(false);
  append(refusal_);
}

void DurationChooser::update() {
  updating_ = true;
  const auto chosen = model_.chosenPreset();
  for (std::size_t index = 0; index < presets_.size(); ++index) {
    presets_[index]->set_active(chosen && *chosen == index);
  }
  if (chosen && !custom_.get_text().empty()) custom_.set_text("");
  const auto refusal = model_.durationRefusal();
  refusal_.set_text(refusal.value_or(""));
  refusal_.set_visible(refusal.has_value());
  updating_ = false;
}

}  // namespace kolvex::app::gui
