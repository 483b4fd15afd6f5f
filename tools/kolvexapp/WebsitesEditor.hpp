#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/filechoosernative.h>
#include <gtkmm/frame.h>
#include <gtkmm/textview.h>

#include "app/BlockViewModel.hpp"

namespace kolvex::app::gui {

// The websites box, growing with its text, each refused entry underlined where it stands and
// listed under the box with the service's own message, then the refusal of the list as a
// whole. Import adds the websites of a text file.
class WebsitesEditor : public Gtk::Box {
 public:
  explicit WebsitesEditor(BlockViewModel& model);
  void update();  // from the model's websites text and entries

 private:
  void markRefusedEntries();
  void showRefusals();
  void chooseFileToImport();

  BlockViewModel& model_;
  Gtk::Frame frame_;
  Gtk::TextView text_;
  Glib::RefPtr<Gtk::TextTag> refused_;
  Gtk::Box refusals_{Gtk::Orientation::VERTICAL, 2};
  Gtk::Button import_{"Import Websites…"};
  Glib::RefPtr<Gtk::FileChooserNative> chooser_;
  bool updating_ = false;  // set while the model's text is copied in
};

}  // namespace kolvex::app::gui
