#include "RunningPage.hpp"

#include "Accessible.hpp"
#include "ApplicationPicker.hpp"

namespace kolvex::app::gui {

namespace {

// The box is managed, so the list it is appended to takes ownership and frees it when the row is
// removed. A null `icon` gives a row of text alone.
Gtk::Widget& row(const std::string& text, const std::string* icon) {
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 12);
  box->set_margin(12);
  if (icon != nullptr) box->append(makeDecorativeImage(iconOf(*icon), 32));
  Gtk::Label& label = makeWrappingLabel(text);
  label.set_hexpand(true);
  box->append(label);
  return *box;
}

// Icons belong to items by index, and there may be fewer of them: with three items and two icons,
// the third row has text only. A null `icons` leaves every row without one.
void fill(Gtk::ListBox& list, Gtk::Box& section, const std::vector<std::string>& items,
          const std::vector<std::string>* icons) {
  // Shown before its rows are added: GTK 4.8 measures wrapping labels added to a box that is
  // shown in the same frame as one line each.
  section.set_visible(!items.empty());
  while (auto* child = list.get_first_child()) list.remove(*child);
  for (std::size_t index = 0; index < items.size(); ++index) {
    const bool hasIcon = icons != nullptr && index < icons->size();
    list.append(row(items[index], hasIcon ? &(*icons)[index] : nullptr));
  }
}

void makeSection(Gtk::Box& section, const std::string& title, Gtk::ListBox& list) {
  section.set_margin_top(12);
  section.append(makeHeading(title));
  // The rows only inform, so a click must not leave one selected.
  list.set_selection_mode(Gtk::SelectionMode::NONE);
  list.add_css_class("boxed-list");
  section.append(list);
}

}  // namespace

RunningPage::RunningPage() : Gtk::Box(Gtk::Orientation::VERTICAL, 6) {
  auto* title = Gtk::make_managed<Gtk::Label>("Focus Block Running");
  title->add_css_class("title-1");
  wrapAnywhere(*title);
  title->set_xalign(0.5);
  append(*title);
  timeLeft_.add_css_class("title-2");
  timeLeft_.add_css_class("numeric");
  // Labels are named by their text; these are found by their descriptions.
  setAccessibleDescription(timeLeft_, "Time left");
  append(timeLeft_);
  progress_.set_margin_top(6);
  progress_.set_margin_bottom(6);
  setAccessibleName(progress_, "Part of the block that has passed");
  append(progress_);
  until_.add_css_class("dim-label");
  setAccessibleDescription(until_, "Runs until");
  append(until_);
  Gtk::Label& note =
      makeWrappingLabel("The block cannot be stopped early, not even by restarting the computer.");
  note.set_justify(Gtk::Justification::CENTER);
  note.set_xalign(0.5);
  note.add_css_class("dim-label");
  append(note);
  wrapAnywhere(message_);
  message_.set_visible(false);
  append(message_);
  wrapAnywhere(notice_);
  notice_.set_visible(false);
  append(notice_);

  makeSection(websitesSection_, "Websites", websites_);
  setAccessibleName(websites_, "Blocked websites");
  append(websitesSection_);
  makeSection(applicationsSection_, "Applications", applications_);
  setAccessibleName(applications_, "Blocked applications");
  append(applicationsSection_);
}

void RunningPage::showCountdown(const RunningView& view) {
  timeLeft_.set_text(view.timeLeftText);
  until_.set_text(view.untilText);
  progress_.set_fraction(view.passed);
}

void RunningPage::showLists(const RunningView& view) {
  showCountdown(view);
  message_.set_text(view.message.value_or(""));
  message_.set_visible(view.message.has_value());
  notice_.set_text(view.notice.value_or(""));
  notice_.set_visible(view.notice.has_value());
  fill(websites_, websitesSection_, view.websites, nullptr);
  fill(applications_, applicationsSection_, view.applications, &view.applicationIcons);
}

}  // namespace kolvex::app::gui
