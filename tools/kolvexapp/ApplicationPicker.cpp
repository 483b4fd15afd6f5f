#include "ApplicationPicker.hpp"

#include <giomm/file.h>
#include <giomm/themedicon.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>

#include <algorithm>

#include "Accessible.hpp"

namespace kolvex::app::gui {

namespace {

Glib::RefPtr<Gio::Icon> iconOf(const client::CatalogueEntry& entry) {
  if (entry.icon.starts_with('/')) {
    auto file = Gio::File::create_for_path(entry.icon);
    return Glib::wrap(G_ICON(g_file_icon_new(file->gobj())));
  }
  if (!entry.icon.empty()) return Gio::ThemedIcon::create(entry.icon, true);
  return Gio::ThemedIcon::create("application-x-executable");
}

}  // namespace

ApplicationPicker::ApplicationPicker(BlockViewModel& model)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 6), model_(model) {
  // gtkmm 4.8 sends set_placeholder_text to GtkEntry, which a GtkSearchEntry is not.
  g_object_set(search_.gobj(), "placeholder-text", "Search applications", nullptr);
  setAccessibleName(search_, "Search applications");
  search_.signal_search_changed().connect(
      [this] { model_.setApplicationFilter(search_.get_text()); });
  append(search_);

  list_.set_selection_mode(Gtk::SelectionMode::NONE);
  list_.add_css_class("boxed-list");
  setAccessibleName(list_, "Applications");
  scroller_.set_child(list_);
  scroller_.set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
  scroller_.set_propagate_natural_height(true);
  scroller_.set_max_content_height(260);
  append(scroller_);
}

void ApplicationPicker::update() {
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
    auto* empty = Gtk::make_managed<Gtk::Label>("No applications match the search.");
    empty->add_css_class("dim-label");
    empty->set_margin(12);
    list_.append(*empty);
  }
}

Gtk::Widget& ApplicationPicker::makeRow(const ApplicationChoice& choice) {
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 12);
  box->set_margin(8);
  auto* icon = Gtk::make_managed<Gtk::Image>(iconOf(choice.entry));
  icon->set_pixel_size(32);
  box->append(*icon);

  auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 2);
  texts->set_hexpand(true);
  texts->set_valign(Gtk::Align::CENTER);
  auto* name = Gtk::make_managed<Gtk::Label>(choice.entry.name);
  name->set_xalign(0);
  texts->append(*name);
  if (choice.protectedReason) {
    auto* reason = Gtk::make_managed<Gtk::Label>(*choice.protectedReason);
    reason->set_xalign(0);
    reason->set_wrap(true);
    reason->add_css_class("dim-label");
    reason->add_css_class("caption");
    texts->append(*reason);
  }
  box->append(*texts);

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
  box->append(*pick);
  rows_.push_back({choice.entry.id, pick});
  return *box;
}

}  // namespace kolvex::app::gui
