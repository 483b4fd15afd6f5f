/*
 * Makes the main menu's button and gives a window the actions behind its items. The menu refers to
 * them only by name, and GTK looks the names up from the button's place in the window, so the
 * button has to sit in a window that went through `addMainMenuActions`. Either may be called
 * first.
 */
#include "MainMenu.hpp"

#include <adwaita.h>
#include <giomm/menu.h>
#include <gtkmm/builder.h>
#include <gtkmm/menubutton.h>
#include <gtkmm/shortcutswindow.h>

#include "Accessible.hpp"

namespace kolvex::app::gui {

namespace {

// Only describes the keys: `KolvexApplication` binds Ctrl+W and Ctrl+Return, so a change there has
// to be repeated here. The angle brackets of a key name are escaped because this is XML, and the
// id is what `addMainMenuActions` looks up.
constexpr const char* kShortcuts = R"(<interface>
  <object class="GtkShortcutsWindow" id="shortcuts">
    <property name="modal">1</property>
    <property name="title">Keyboard Shortcuts</property>
    <child><object class="GtkShortcutsSection"><property name="section-name">main</property>
      <child><object class="GtkShortcutsGroup"><property name="title">General</property>
        <child><object class="GtkShortcutsShortcut">
          <property name="title">Keyboard Shortcuts</property>
          <property name="accelerator">&lt;Control&gt;question</property></object></child>
        <child><object class="GtkShortcutsShortcut">
          <property name="title">Close the Window</property>
          <property name="accelerator">&lt;Control&gt;w</property></object></child>
        <child><object class="GtkShortcutsShortcut">
          <property name="title">Move to the Next Control</property>
          <property name="accelerator">Tab</property></object></child>
      </object></child>
      <child><object class="GtkShortcutsGroup"><property name="title">Planning</property>
        <child><object class="GtkShortcutsShortcut">
          <property name="title">Start the Block</property>
          <property name="accelerator">&lt;Control&gt;Return</property></object></child>
        <child><object class="GtkShortcutsShortcut">
          <property name="title">Save the Blocklist, in Its Name Field</property>
          <property name="accelerator">Return</property></object></child>
      </object></child>
    </object></child>
  </object>
</interface>)";

// Each call makes a new window, which GTK keeps until it is closed or `parent` is destroyed; no
// pointer to it is held here.
void showAbout(Gtk::Window& parent) {
  GtkWidget* about = adw_about_window_new();
  AdwAboutWindow* window = ADW_ABOUT_WINDOW(about);
  adw_about_window_set_application_name(window, "Kolvex");
  adw_about_window_set_application_icon(window, "com.orvane.kolvexapp");
  // A macro that has to be defined as a string when this is compiled.
  adw_about_window_set_version(window, KOLVEX_VERSION);
  adw_about_window_set_developer_name(window, "Orvane");
  adw_about_window_set_website(window, "https://kolvex.example/");
  // The custom type shows the text set next instead of a stock licence.
  adw_about_window_set_license_type(window, GTK_LICENSE_CUSTOM);
  adw_about_window_set_license(window, "Proprietary software. All rights reserved by Orvane.");
  gtk_window_set_transient_for(GTK_WINDOW(about), parent.gobj());
  gtk_window_set_destroy_with_parent(GTK_WINDOW(about), true);
  gtk_window_present(GTK_WINDOW(about));
}

}  // namespace

Gtk::Widget& makeMainMenuButton() {
  auto menu = Gio::Menu::create();
  menu->append("_Keyboard Shortcuts", "win.show-help-overlay");
  menu->append("_About Kolvex", "win.about");
  auto* button = Gtk::make_managed<Gtk::MenuButton>();
  button->set_icon_name("open-menu-symbolic");
  button->set_menu_model(menu);
  button->set_tooltip_text("Main Menu");
  setAccessibleName(*button, "Main Menu");
  return *button;
}

void addMainMenuActions(Gtk::ApplicationWindow& window) {
  auto builder = Gtk::Builder::create_from_string(kShortcuts);
  // This call also adds the "show-help-overlay" action to the window, which is why only "about" is
  // added by hand.
  window.set_help_overlay(*builder->get_widget<Gtk::ShortcutsWindow>("shortcuts"));
  // Added without the "win." that the menu puts before it. The action belongs to the window, so
  // the captured reference lasts as long as it does.
  window.add_action("about", [&window] { showAbout(window); });
}

}  // namespace kolvex::app::gui
