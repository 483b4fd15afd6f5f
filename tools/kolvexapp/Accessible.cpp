/*
 * Sets the names and descriptions that assistive technology reads, and makes labels and images
 * with fixed roles. The make functions return managed widgets, so the container they are added to
 * keeps them alive and frees them; the caller must place them in one.
 */
#include "Accessible.hpp"

#include <gtk/gtk.h>

namespace kolvex::app::gui {

// gtkmm 4.8 takes these properties only as Glib::ValueBase; the C call is plainer.
void setAccessibleName(Gtk::Widget& widget, const std::string& name) {
  // The property list is variadic and ends at -1; without it GTK would read on past the arguments.
  gtk_accessible_update_property(GTK_ACCESSIBLE(widget.gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                 name.c_str(), -1);
}

void setAccessibleDescription(Gtk::Widget& widget, const std::string& description) {
  gtk_accessible_update_property(GTK_ACCESSIBLE(widget.gobj()), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION,
                                 description.c_str(), -1);
}

// The role is fixed when a widget is made, so these are made through GObject, not gtkmm.
Gtk::Label& makeHeading(const std::string& text) {
  GObject* made =
      G_OBJECT(g_object_new(GTK_TYPE_LABEL, "accessible-role", GTK_ACCESSIBLE_ROLE_HEADING, "label",
                            text.c_str(), "xalign", 0.0F, nullptr));
  auto* label = Gtk::manage(Glib::wrap(GTK_LABEL(made)));
  label->add_css_class("heading");
  wrapAnywhere(*label);
  return *label;
}

Gtk::Image& makeDecorativeImage(const Glib::RefPtr<Gio::Icon>& icon, int pixelSize) {
  // The icon is dereferenced here, so it must not be null.
  GObject* made =
      G_OBJECT(g_object_new(GTK_TYPE_IMAGE, "accessible-role", GTK_ACCESSIBLE_ROLE_PRESENTATION,
                            "gicon", icon->gobj(), "pixel-size", pixelSize, nullptr));
  return *Gtk::manage(Glib::wrap(GTK_IMAGE(made)));
}

void wrapAnywhere(Gtk::Label& label) {
  label.set_wrap(true);
  // Breaks between words where it can, and inside a word only when that word alone is too wide for
  // the line.
  label.set_wrap_mode(Pango::WrapMode::WORD_CHAR);
  label.set_xalign(0);
}

Gtk::Label& makeWrappingLabel(const std::string& text) {
  auto* label = Gtk::make_managed<Gtk::Label>(text);
  wrapAnywhere(*label);
  return *label;
}

Gtk::Widget& managed(GtkWidget* widget) {
  return *Gtk::manage(Glib::wrap(widget));
}

}  // namespace kolvex::app::gui
