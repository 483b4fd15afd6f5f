#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/filechoosernative.h>
#include <gtkmm/frame.h>
#include <gtkmm/textview.h>

#include <string>

#include "app/ItemPickers.hpp"

namespace kolvex::app::gui {

// The websites box, growing with its text, each refused entry underlined where it stands and
// listed under the box with the service's own message, then the refusal of the list as a
// whole. Import adds the websites of a text file. A block's and a plan's alike, each under
// accessible names of its own, as both are in the window at once.
class WebsitesEditor : public Gtk::Box {
 public:
  struct Names {
    std::string text = "Websites";
    std::string refusals = "Refused websites";
  };
  explicit WebsitesEditor(ItemPickers& model);  // the planning page's names
  WebsitesEditor(ItemPickers& model, const Names& names);
  void update();  // from the model's websites text and entries

 private:
  void markRefusedEntries();
  void showRefusals();
  void chooseFileToImport();

  ItemPickers& model_;
  Gtk::Frame frame_;
  Gtk::TextView text_;
  Glib::RefPtr<Gtk::TextTag> refused_;
  Gtk::Box refusals_{Gtk::Orientation::VERTICAL, 2};
  Gtk::Button import_{"Import Websites…"};
  Glib::RefPtr<Gtk::FileChooserNative> chooser_;
  bool updating_ = false;  // set while the model's text is copied in
};

}  // namespace kolvex::app::gui
