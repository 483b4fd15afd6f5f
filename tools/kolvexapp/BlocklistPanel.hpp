#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/listbox.h>

#include <functional>
#include <string>

#include "app/BlockViewModel.hpp"

typedef struct _GtkEditable GtkEditable;

namespace kolvex::app::gui {

// Saved blocklists: a name row to save the current websites and applications under (Return
// saves), then one row per saved list with what it holds; activating a row loads it, and its
// buttons rename and delete it. Saving over a list asks first; a delete can be undone from a
// toast. The store's problems are listed under them until dismissed.
class BlocklistPanel : public Gtk::Box {
 public:
  // `toast` shows a message with an action button (label, then what it does).
  using Toast = std::function<void(const std::string& text, const std::string& button,
                                   std::function<void()> action)>;
  BlocklistPanel(BlockViewModel& model, Toast toast);
  void update();  // from the model's lists and problems

 private:
  Gtk::Widget& makeRow(const BlocklistRow& list);
  void save();
  void askToReplace(const std::string& name);
  void askNewName(const std::string& name);
  void remove(const std::string& name);
  static void onNameActivated(GtkWidget* row, void* self);
  static void onNameChanged(GtkEditable* row, void* self);

  BlockViewModel& model_;
  Toast toast_;
  Gtk::ListBox nameList_;
  GtkEditable* name_ = nullptr;  // the entry row, owned by nameList_
  // Buttons without mnemonics: GTK 4.8 names a mnemonic button twice ("_Save Save").
  Gtk::Button save_{"Save"};
  Gtk::ListBox lists_;
  Gtk::Box problems_{Gtk::Orientation::VERTICAL, 6};
  Gtk::Box problemTexts_{Gtk::Orientation::VERTICAL, 2};
  Gtk::Button dismiss_{"Dismiss"};
};

}  // namespace kolvex::app::gui
