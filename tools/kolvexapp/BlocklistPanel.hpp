#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/entry.h>
#include <gtkmm/filechoosernative.h>
#include <gtkmm/listbox.h>

#include <optional>
#include <string>

#include "app/BlockViewModel.hpp"

namespace kolvex::app::gui {

// Saved blocklists: a name to save the current websites and applications under, the saved
// names, and load, rename, delete and import. The store's problems are listed under them.
class BlocklistPanel : public Gtk::Box {
 public:
  explicit BlocklistPanel(BlockViewModel& model);
  void update();  // from the model's names and problems

 private:
  std::optional<std::string> selectedName() const;
  void updateButtons();
  void chooseFileToImport();

  BlockViewModel& model_;
  Gtk::Entry name_;
  Gtk::Button save_{"_Save", true};
  Gtk::ListBox names_;
  Gtk::Button load_{"_Load", true};
  Gtk::Button rename_{"_Rename", true};
  Gtk::Button delete_{"_Delete", true};
  Gtk::Button import_{"_Import Websites…", true};
  Gtk::Box problems_{Gtk::Orientation::VERTICAL, 2};
  Glib::RefPtr<Gtk::FileChooserNative> chooser_;
};

}  // namespace kolvex::app::gui
