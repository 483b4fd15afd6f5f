#pragma once

#include <gtkmm/box.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/textview.h>

#include "app/BlockViewModel.hpp"

namespace kolvex::app::gui {

// The websites box and, under it, each refused entry with the service's own message, and the
// refusal of the list as a whole.
class WebsitesEditor : public Gtk::Box {
 public:
  explicit WebsitesEditor(BlockViewModel& model);
  void update();  // from the model's websites text and entries

 private:
  void showRefusals();

  BlockViewModel& model_;
  Gtk::ScrolledWindow scroller_;
  Gtk::TextView text_;
  Gtk::Box refusals_{Gtk::Orientation::VERTICAL, 2};
  bool updating_ = false;  // set while the model's text is copied in
};

}  // namespace kolvex::app::gui
