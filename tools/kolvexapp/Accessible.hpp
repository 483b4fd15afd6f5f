#pragma once

#include <giomm/icon.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/widget.h>

#include <string>

// Names and descriptions that screen readers announce, and that the window's tests find
// controls by, and widgets made with the roles they announce.
namespace kolvex::app::gui {

void setAccessibleName(Gtk::Widget& widget, const std::string& name);
void setAccessibleDescription(Gtk::Widget& widget, const std::string& description);

// A section title that screen readers list among the headings.
Gtk::Label& makeHeading(const std::string& text);
// An icon beside a name that says it already: left out of the accessibility tree.
Gtk::Image& makeDecorativeImage(const Glib::RefPtr<Gio::Icon>& icon, int pixelSize);
// A label whose long words break anywhere, so that no text widens the window.
Gtk::Label& makeWrappingLabel(const std::string& text);
void wrapAnywhere(Gtk::Label& label);

// A widget made by a C constructor (libadwaita), owned by its parent like a gtkmm one.
Gtk::Widget& managed(GtkWidget* widget);

}  // namespace kolvex::app::gui
