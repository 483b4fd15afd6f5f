#pragma once

#include <gtkmm/box.h>
#include <gtkmm/label.h>
#include <gtkmm/listbox.h>

#include <string>
#include <vector>

#include "app/BlockViewModel.hpp"

namespace kolvex::app::gui {

// The running block as the service reported it: the time left, updated every second, until
// when it runs, and what it blocks.
class RunningPage : public Gtk::Box {
 public:
  RunningPage();
  void showCountdown(const RunningView& view);
  void showLists(const RunningView& view);

 private:
  Gtk::Label timeLeft_;
  Gtk::Label until_;
  Gtk::Label message_;
  Gtk::Label websitesHeading_{"Websites"};
  Gtk::ListBox websites_;
  Gtk::Label applicationsHeading_{"Applications"};
  Gtk::ListBox applications_;
};

}  // namespace kolvex::app::gui
