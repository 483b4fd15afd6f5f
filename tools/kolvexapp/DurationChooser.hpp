#pragma once

#include <gtkmm/box.h>
#include <gtkmm/entry.h>
#include <gtkmm/label.h>
#include <gtkmm/togglebutton.h>

#include <vector>

#include "app/BlockViewModel.hpp"

namespace kolvex::app::gui {

// The block's length: one toggle per preset, linked, and a custom entry read as tarnlock reads
// a duration, with the view model's refusal under it.
class DurationChooser : public Gtk::Box {
 public:
  explicit DurationChooser(BlockViewModel& model);
  void update();  // from the model's duration

 private:
  BlockViewModel& model_;
  std::vector<Gtk::ToggleButton*> presets_;
  Gtk::Entry custom_;
  Gtk::Label refusal_;
  bool updating_ = false;  // set while the model's values are copied in
};

}  // namespace kolvex::app::gui
