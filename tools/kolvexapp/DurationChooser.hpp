#pragma once

#include <gtkmm/box.h>
#include <gtkmm/label.h>
#include <gtkmm/listbox.h>
#include <gtkmm/togglebutton.h>

#include <vector>

#include "app/BlockViewModel.hpp"

typedef struct _GtkEditable GtkEditable;

namespace kolvex::app::gui {

// The block's length: one toggle per preset, linked, and a custom entry row read as tarnlock
// reads a duration, with the view model's refusal under it.
class DurationChooser : public Gtk::Box {
 public:
  explicit DurationChooser(BlockViewModel& model);
  void update();  // from the model's duration

 private:
  static void onCustomChanged(GtkEditable* editable, void* self);

  BlockViewModel& model_;
  std::vector<Gtk::ToggleButton*> presets_;
  Gtk::ListBox list_;
  GtkEditable* custom_ = nullptr;  // the entry row, owned by the list
  Gtk::Label refusal_;
  bool updating_ = false;  // set while the model's values are copied in
};

}  // namespace kolvex::app::gui
