#pragma once

#include <gtkmm/box.h>
#include <gtkmm/label.h>
#include <gtkmm/listbox.h>
#include <gtkmm/progressbar.h>

#include <string>
#include <vector>

#include "app/BlockViewModel.hpp"

namespace kolvex::app::gui {

// The running block as the service reported it: the time left and how much has passed, updated
// every second, until when it runs, and what it blocks, with the applications' icons.
class RunningPage : public Gtk::Box {
 public:
  RunningPage();
  void showCountdown(const RunningView& view);
  void showLists(const RunningView& view);

 private:
  Gtk::Label timeLeft_;
  Gtk::ProgressBar progress_;
  Gtk::Label until_;
  Gtk::Label message_;
  Gtk::Label notice_;  // a browser to restart, after this window's start
  Gtk::Box websitesSection_{Gtk::Orientation::VERTICAL, 12};
  Gtk::ListBox websites_;
  Gtk::Box applicationsSection_{Gtk::Orientation::VERTICAL, 12};
  Gtk::ListBox applications_;
};

}  // namespace kolvex::app::gui
