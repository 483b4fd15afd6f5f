#pragma once

#include <gtkmm/widget.h>

#include <string>

// Names and descriptions that screen readers announce, and that the window's tests find
// controls by.
namespace kolvex::app::gui {

void setAccessibleName(Gtk::Widget& widget, const std::string& name);
void setAccessibleDescription(Gtk::Widget& widget, const std::string& description);

}  // namespace kolvex::app::gui
