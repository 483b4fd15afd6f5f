#include "ApplicationPicker.hpp"

#include <adwaita.h>
#include <giomm/file.h>
#include <giomm/themedicon.h>

#include <algorithm>

#include "Accessible.hpp"

namespace kolvex::app::gui {

Glib::RefPtr<Gio::Icon> iconOf(const std::string& icon) {
  if (icon.starts_with('/')) {
    auto file = Gio::File::create_for_path(icon);
    return Glib::wrap(G_ICON(g_file_icon_new(file->gobj())));
  }
  if (!icon.empty()) return Gio::ThemedIcon::create(icon, true);
  return Gio::ThemedIcon::create("application-x-executable");
}

ApplicationPicker::ApplicationPicker(ItemPickers& model) : ApplicationPicker(model, Names{}) {}

ApplicationPicker::ApplicationPicker(ItemPickers& model, const Names& names)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 12), model_(model) {
  // gtkmm 4.8 sends set_placeholder_text to GtkEntry, which a GtkSearchEntry is not.
  g_object_set(search_.gobj(), "placeholder-text", "Search applications", nullptr);
  setAccessibleName(search_, names.search);
  search_.signal_search_changed().connect(
      [this] { model_.setApplicationFilter(search_.get_text()); });
  append(search_);

  // No scroller of its own: the page scrolls, so a long list never shrinks to one row.
  list_.set_selection_mode(Gtk::SelectionMode::NONE);
  list_.add_css_class("boxed-list");
  setAccessibleName(list_, names.list);
  append(list_);

  count_.add_css_class("dim-label");
  count_.set_halign(Gtk::Align::END);
  count_.set_hexpand(true);
  setAccessibleDescription(count_, "Applications picked");
}

void ApplicationPicker::update() {
  const auto picked = model_.pickedApplications().size();
  count_.set_text(std::to_string(picked) + " picked");
  count_.set_visible(picked > 0);
  const auto choices = model_.visibleApplications();
  const bool sameRows = std::ranges::equal(
      choices, rows_, [](const ApplicationChoice& c, const Row& r) { return c.entry.id == r.id; });
  // Rows are kept while only their picks change: a row must not be destroyed from inside the
  // handler of its own switch.
  if (!sameRows) {
    rebuild(choices);
    return;
  }
  updating_ = true;
  for (std::size_t index = 0; index < choices.size(); ++index) {
    rows_[index].pick->set_active(choices[index].picked);
  }
  updating_ = false;
}

void ApplicationPicker::rebuild(const std::vector<ApplicationChoice>& choices) {
  while (auto* child = list_.get_first_child()) list_.remove(*child);
  rows_.clear();
  updating_ = true;
  for (const ApplicationChoice& choice : choices) list_.append(makeRow(choice));
  updating_ = false;
  if (choices.empty()) {
    GtkWidget* empty = adw_action_row_new();
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(empty), "No applications match the search.");
    list_.append(managed(empty));
  }
}

Gtk::Widget& ApplicationPicker::makeRow(const ApplicationChoice& choice) {
  GtkWidget* made = adw_action_row_new();
  AdwActionRow* row = ADW_ACTION_ROW(made);
  // Names are markup to the row otherwise: "AT&T" would show nothing.
  adw_preferences_row_set_use_markup(ADW_PREFERENCES_ROW(row), false);
  adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), choice.entry.name.c_str());
  adw_action_row_set_title_lines(row, 1);  // a long name is shortened, never widens the window
  if (choice.protectedReason) {
    adw_action_row_set_subtitle(row, choice.protectedReason->c_str());
    adw_action_row_set_subtitle_lines(row, 0);  // the whole reason, wrapped
  }
  adw_action_row_add_prefix(row,
                            GTK_WIDGET(makeDecorativeImage(iconOf(choice.entry.icon), 32).gobj()));
  Gtk::Widget& rowWidget = managed(made);

  // A switch rather than a check button: GTK 4.8 gives check buttons no accessible action.
  auto* pick = Gtk::make_managed<Gtk::Switch>();
  pick->set_valign(Gtk::Align::CENTER);
  pick->set_active(choice.picked);
  pick->set_sensitive(!choice.protectedReason);
  setAccessibleName(*pick, "Block " + choice.entry.name);
  if (choice.protectedReason) setAccessibleDescription(*pick, *choice.protectedReason);
  pick->property_active().signal_changed().connect([this, pick, id = choice.entry.id] {
    if (!updating_) model_.setApplicationPicked(id, pick->get_active());
  });
  adw_action_row_add_suffix(row, GTK_WIDGET(pick->gobj()));
  // Activating the row flips the switch. Not through the row's activatable widget: that labels
  // the switch with the title too, and screen readers would say "Block Chat Chat".
  if (!choice.protectedReason) {
    gtk_list_box_row_set_activatable(GTK_LIST_BOX_ROW(made), true);
    g_signal_connect(made, "activated", G_CALLBACK(+[](AdwActionRow*, GtkSwitch* pick) {
                       gtk_switch_set_active(pick, !gtk_switch_get_active(pick));
                     }),
                     pick->gobj());
  }
  rows_.push_back({choice.entry.id, pick});
  return rowWidget;
}

}  // namespace kolvex::app::gui
