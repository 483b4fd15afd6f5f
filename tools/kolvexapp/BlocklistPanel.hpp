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
  // Buttons without mnemonics: GTK 4.8 names a mnemonic button twice ("_Save Save").
  Gtk::Button save_{"Save"};
  Gtk::ListBox names_;
  Gtk::Button load_{"Load"};
  Gtk::Button rename_{"Rename"};
  Gtk::Button delete_{"Delete"};
  Gtk::Button import_{"Import Websites…"};
  Gtk::Box problems_{Gtk::Orientation::VERTICAL, 2};
  Glib::RefPtr<Gtk::FileChooserNative> chooser_;
};

}  // namespace kolvex::app::gui
