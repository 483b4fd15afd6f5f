#pragma once

#include <gtkmm/box.h>
#include <gtkmm/listbox.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/searchentry.h>
#include <gtkmm/switch.h>

#include <string>
#include <vector>

#include "app/BlockViewModel.hpp"

namespace kolvex::app::gui {

// The installed applications after the search filter: icon, name, and a switch to pick
// one. A protected application is shown with its reason and cannot be picked.
class ApplicationPicker : public Gtk::Box {
 public:
  explicit ApplicationPicker(BlockViewModel& model);
  void update();  // from the model's visible applications and picks

 private:
  struct Row {
    std::string id;
    Gtk::Switch* pick;
  };
  void rebuild(const std::vector<ApplicationChoice>& choices);
  Gtk::Widget& makeRow(const ApplicationChoice& choice);

  BlockViewModel& model_;
  Gtk::SearchEntry search_;
  Gtk::ScrolledWindow scroller_;
  Gtk::ListBox list_;
  std::vector<Row> rows_;
  bool updating_ = false;  // set while the model's picks are copied in
};

}  // namespace kolvex::app::gui
