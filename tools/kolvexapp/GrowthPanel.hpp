#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/entry.h>
#include <gtkmm/label.h>

#include "app/BlockViewModel.hpp"

namespace kolvex::app::gui {

// Under the running block: "Add Time…" and "Add Websites or Apps…", each opening a panel that
// shows what the block will become before "Add to Block" sends it. Binds to the model only.
class GrowthPanel : public Gtk::Box {
 public:
  explicit GrowthPanel(BlockViewModel& model);
  // Re-reads the model's growth; `rebuild` also refills the apps to choose from.
  void update(bool rebuild);

 private:
  void fillApplications();

  BlockViewModel& model_;
  Gtk::Button addTime_{"Add Time…"};
  Gtk::Button addItems_{"Add Websites or Apps…"};
  Gtk::Box panel_{Gtk::Orientation::VERTICAL, 6};
  Gtk::Entry time_;
  Gtk::Entry websites_;
  Gtk::Box applications_{Gtk::Orientation::VERTICAL, 2};
  Gtk::Label preview_;
  Gtk::Label refusal_;
  Gtk::Button send_{"Add to Block"};
  Gtk::Button cancel_{"Cancel"};
  bool filling_ = false;  // the widgets are being set from the model, not by the user
};

}  // namespace kolvex::app::gui
