#include "GrowthPanel.hpp"

#include <gtkmm/checkbutton.h>

#include "Accessible.hpp"

namespace kolvex::app::gui {

GrowthPanel::GrowthPanel(BlockViewModel& model)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 6), model_(model) {
  set_margin_top(12);
  // One above the other: side by side they would widen the narrowest window.
  auto* buttons = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 6);
  buttons->set_halign(Gtk::Align::CENTER);
  buttons->append(addTime_);
  buttons->append(addItems_);
  append(*buttons);
  addTime_.signal_clicked().connect([this] { model_.beginAddTime(); });
  addItems_.signal_clicked().connect([this] { model_.beginAddItems(); });

  time_.set_placeholder_text("Like 30m or 1h");
  time_.set_width_chars(8);
  setAccessibleName(time_, "Time to add");
  time_.signal_changed().connect([this] {
    if (!filling_) model_.setAddedTime(time_.get_text());
  });
  websites_.set_placeholder_text("Like example.com");
  websites_.set_width_chars(8);
  setAccessibleName(websites_, "Websites to add");
  websites_.signal_changed().connect([this] {
    if (!filling_) model_.setAddedWebsitesText(websites_.get_text());
  });
  setAccessibleName(applications_, "Apps to add");
  wrapAnywhere(preview_);
  setAccessibleDescription(preview_, "What the block will become");
  wrapAnywhere(refusal_);
  refusal_.add_css_class("error");
  send_.add_css_class("suggested-action");
  send_.signal_clicked().connect([this] { model_.confirmGrowth(); });
  cancel_.signal_clicked().connect([this] { model_.cancelGrowth(); });
  auto* actions = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
  actions->set_halign(Gtk::Align::END);
  actions->append(cancel_);
  actions->append(send_);
  for (Gtk::Widget* part : std::initializer_list<Gtk::Widget*>{&time_, &websites_, &applications_,
                                                               &preview_, &refusal_, actions})
    panel_.append(*part);
  panel_.set_visible(false);
  append(panel_);
}

void GrowthPanel::fillApplications() {
  while (auto* child = applications_.get_first_child()) applications_.remove(*child);
  for (const auto& choice : model_.addableApplications()) {
    auto* check = Gtk::make_managed<Gtk::CheckButton>(choice.entry.name);
    check->set_active(choice.picked);
    check->set_sensitive(!choice.protectedReason);
    if (choice.protectedReason) check->set_tooltip_text(*choice.protectedReason);
    check->signal_toggled().connect([this, check, id = choice.entry.id] {
      if (!filling_) model_.setAddedApplicationPicked(id, check->get_active());
    });
    applications_.append(*check);
  }
}

void GrowthPanel::update(bool rebuild) {
  const auto growth = model_.growth();
  filling_ = true;
  panel_.set_visible(growth.has_value());
  addTime_.set_sensitive(!growth || !growth->sending);
  addItems_.set_sensitive(!growth || !growth->sending);
  if (growth) {
    const bool time = growth->kind == Growth::time;
    time_.set_visible(time);
    websites_.set_visible(!time);
    applications_.set_visible(!time);
    if (rebuild) {
      time_.set_text("");
      websites_.set_text("");
      if (!time) fillApplications();
    }
    preview_.set_text(growth->preview);
    preview_.set_visible(!growth->preview.empty());
    refusal_.set_text(growth->refusal.value_or(""));
    refusal_.set_visible(growth->refusal.has_value());
    send_.set_sensitive(growth->canSend);
    cancel_.set_sensitive(!growth->sending);
  }
  filling_ = false;
}

}  // namespace kolvex::app::gui
