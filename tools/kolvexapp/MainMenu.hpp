#pragma once

#include <gtkmm/applicationwindow.h>
#include <gtkmm/widget.h>

// The window's main menu: the keyboard shortcuts and About.
namespace kolvex::app::gui {

// The menu's button, for the end of the header bar; its items act on the window's actions.
Gtk::Widget& makeMainMenuButton();
// The actions the menu's items name: the shortcuts window ("win.show-help-overlay", which GTK
// gives the window with it) and "win.about".
void addMainMenuActions(Gtk::ApplicationWindow& window);

}  // namespace kolvex::app::gui
