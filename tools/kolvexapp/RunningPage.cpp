#include "RunningPage.hpp"

#include "Accessible.hpp"

namespace kolvex::app::gui {

namespace {

void fill(Gtk::ListBox& list, Gtk::Label& heading, const std::vector<std::string>& items) {
  while (auto* child = list.get_first_child()) list.remove(*child);
  for (const std::string& item : items) {
    auto* label = Gtk::make_managed<Gtk::Label>(item);
    label->set_xalign(0);
    label->set_margin(10);
    label->set_wrap(true);
    list.append(*label);
  }
  list.set_visible(!items.empty());
  heading.set_visible(!items.empty());
}

void heading(Gtk::Label& label) {
  label.set_xalign(0);
  label.add_css_class("heading");
  label.set_margin_top(12);
}

}  // namespace

RunningPage::RunningPage() : Gtk::Box(Gtk::Orientation::VERTICAL, 6) {
  auto* title = Gtk::make_managed<Gtk::Label>("Focus Block Running");
  title->add_css_class("title-1");
  append(*title);
  timeLeft_.add_css_class("title-2");
  timeLeft_.add_css_class("numeric");
  // Labels are named by their text; these are found by their descriptions.
  setAccessibleDescription(timeLeft_, "Time left");
  append(timeLeft_);
  until_.add_css_class("dim-label");
  setAccessibleDescription(until_, "Runs until");
  append(until_);
  auto* note = Gtk::make_managed<Gtk::Label>(
      "The block cannot be stopped early, not even by restarting the computer.");
  note->set_wrap(true);
  note->set_justify(Gtk::Justification::CENTER);
  note->add_css_class("dim-label");
  append(*note);
  message_.set_wrap(true);
  message_.set_visible(false);
  append(message_);

  heading(websitesHeading_);
  append(websitesHeading_);
  websites_.set_selection_mode(Gtk::SelectionMode::NONE);
  websites_.add_css_class("boxed-list");
  setAccessibleName(websites_, "Blocked websites");
  append(websites_);
  heading(applicationsHeading_);
  append(applicationsHeading_);
  applications_.set_selection_mode(Gtk::SelectionMode::NONE);
  applications_.add_css_class("boxed-list");
  setAccessibleName(applications_, "Blocked applications");
  append(applications_);
}

void RunningPage::showCountdown(const RunningView& view) {
  timeLeft_.set_text(view.timeLeftText);
  until_.set_text(view.untilText);
}

void RunningPage::showLists(const RunningView& view) {
  showCountdown(view);
  message_.set_text(view.message.value_or(""));
  message_.set_visible(view.message.has_value());
  fill(websites_, websitesHeading_, view.websites);
  fill(applications_, applicationsHeading_, view.applications);
}

}  // namespace kolvex::app::gui
