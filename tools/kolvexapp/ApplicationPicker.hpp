#pragma once

#include <gtkmm/box.h>
#include <gtkmm/label.h>
#include <gtkmm/listbox.h>
#include <gtkmm/searchentry.h>
#include <gtkmm/switch.h>

#include <string>
#include <vector>

#include "app/ItemPickers.hpp"

namespace kolvex::app::gui {

// The installed applications after the search filter, as rows of one boxed list: icon, name,
// and a switch to pick one. A protected application is shown with its reason under its name
// and cannot be picked. `count` says how many are picked, for the section's title. A block's
// and a plan's alike, each under accessible names of its own.
class ApplicationPicker : public Gtk::Box {
 public:
  struct Names {
    std::string search = "Search applications";
    std::string list = "Applications";
  };
  explicit ApplicationPicker(ItemPickers& model);  // the planning page's names
  ApplicationPicker(ItemPickers& model, const Names& names);
  void update();  // from the model's visible applications and picks
  Gtk::Label& count() { return count_; }

 private:
  struct Row {
    std::string id;
    Gtk::Switch* pick;
  };
  void rebuild(const std::vector<ApplicationChoice>& choices);
  Gtk::Widget& makeRow(const ApplicationChoice& choice);

  ItemPickers& model_;
  Gtk::SearchEntry search_;
  Gtk::ListBox list_;
  Gtk::Label count_;
  std::vector<Row> rows_;
  bool updating_ = false;  // set while the model's picks are copied in
};

// The icon of a catalogue entry: a file, a theme name, or the generic one.
Glib::RefPtr<Gio::Icon> iconOf(const std::string& icon);

}  // namespace kolvex::app::gui
