#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/entry.h>
#include <gtkmm/label.h>
#include <gtkmm/listbox.h>
#include <gtkmm/stack.h>
#include <gtkmm/togglebutton.h>

#include <array>

#include "ApplicationPicker.hpp"
#include "WebsitesEditor.hpp"
#include "app/PlansViewModel.hpp"

namespace kolvex::app::gui {

// The "Plans" page: the user's plans, each with its days, time, next start and what waits, and
// in place of the list the form that adds or changes one, with the rule that a loosening waits
// a day stated above Save. The websites and applications are chosen with the planning page's
// own pickers. It copies the model's outputs into widgets and hands input to it.
class PlansPage : public Gtk::Box {
 public:
  explicit PlansPage(PlansViewModel& model);
  void update();

 private:
  Gtk::Widget& makeList();
  Gtk::Widget& makeForm();
  void fillRows();
  void fillForm();  // when the form opens: the draft's values into the fields

  PlansViewModel& model_;
  bool formShown_ = false;
  bool filling_ = false;  // the fields are being set from the model: no input to hand back
  Gtk::Stack views_;
  Gtk::Label outcome_;
  Gtk::Label problem_;
  Gtk::ListBox rows_;
  Gtk::Label formTitle_;
  Gtk::Entry name_;
  std::array<Gtk::ToggleButton, 7> days_;
  Gtk::Entry start_;
  Gtk::Entry length_;
  WebsitesEditor websites_;
  ApplicationPicker applications_;
  Gtk::Label refusal_;
  Gtk::Label reason_;
  Gtk::Button save_{"Save Plan"};
};

}  // namespace kolvex::app::gui
