#pragma once

#include <gtkmm/applicationwindow.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/expander.h>
#include <gtkmm/infobar.h>
#include <gtkmm/label.h>
#include <gtkmm/stack.h>
#include <gtkmm/togglebutton.h>

#include <functional>
#include <optional>
#include <string>

#include "ApplicationPicker.hpp"
#include "BlocklistPanel.hpp"
#include "DurationChooser.hpp"
#include "PlansPage.hpp"
#include "GrowthPanel.hpp"
#include "RunningPage.hpp"
#include "WebsitesEditor.hpp"
#include "app/BlockViewModel.hpp"
#include "app/PlansViewModel.hpp"

typedef struct _GtkWindow GtkWindow;
typedef struct _AdwToastOverlay AdwToastOverlay;

namespace kolvex::app::gui {

// The one window: a trouble banner over the page the model is on. The planning page scrolls as
// one, and Start stays in sight in a bar under it, with the reason it can't be used beside it.
// It only copies the model's outputs into widgets and hands user input to the model; `apply`
// is called with the parts that changed.
class BlockWindow : public Gtk::ApplicationWindow {
 public:
  BlockWindow(BlockViewModel& model, PlansViewModel& plans);
  ~BlockWindow() override;
  void apply(unsigned changes);
  void applyPlans();

 private:
  Gtk::Widget& makeHeaderBar();
  Gtk::Widget& makeBanner();
  Gtk::Widget& makePlanningPage();
  Gtk::Widget& makeStartBar();
  Gtk::Widget& makeWaitingPage(const std::string& text);
  Gtk::Widget& makeOtherUserPage();
  Gtk::Widget& makeRunningPage();
  void addMenuActions();
  void showPage();
  void showTrouble();
  void showStart();
  void toast(const std::string& text, const std::string& button, std::function<void()> action);
  void openConfirmation();
  void closeConfirmation();
  static void onConfirmationResponse(void* dialog, const char* response, void* self);

  BlockViewModel& model_;
  Gtk::Label subtitle_;  // names the page under the window title
  AdwToastOverlay* toasts_ = nullptr;
  Gtk::Box layout_{Gtk::Orientation::VERTICAL, 0};
  Gtk::InfoBar banner_;
  Gtk::Label troubleText_;
  Gtk::Expander troubleDetails_{"Details"};
  Gtk::Label troubleDetail_;
  Gtk::Stack pages_;
  DurationChooser duration_;
  WebsitesEditor websites_;
  ApplicationPicker applications_;
  BlocklistPanel blocklists_;
  Gtk::Label startRefusal_;
  Gtk::Label startReason_;
  Gtk::Button start_{"Start Block…"};
  RunningPage running_;
  PlansPage plans_;
  // In the header bar: shows the plans in place of the page the block is on.
  Gtk::ToggleButton plansToggle_{"Plans"};
  PlansViewModel& plansModel_;
  GrowthPanel growth_{model_};
  std::optional<Growth> growthOpen_;   // the panel open at the last update
  GtkWindow* confirmation_ = nullptr;  // the open confirmation dialog, if any
};

}  // namespace kolvex::app::gui
