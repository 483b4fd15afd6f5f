#pragma once

#include <gtkmm/application.h>

#include <memory>
#include <string>

#include "BlockWindow.hpp"
#include "app/BlockViewModel.hpp"
#include "client/BackgroundRequests.hpp"
#include "client/BlocklistStore.hpp"

namespace kolvex::app::gui {

// The application object: one view model for the process, one window at a time, the
// one-second tick and the desktop notification at the end of a block. It outlives its window
// while a block runs, and ends with it otherwise. Everything here runs
// on the main loop; the service's answers are posted to it.
class KolvexApplication {
 public:
  explicit KolvexApplication(std::string socketPath);
  ~KolvexApplication();
  int run(int argc, char** argv);

 private:
  void activate();
  void createModel();
  void followBlock();
  void notifyEnded(const std::string& text);

  std::string socketPath_;
  Glib::RefPtr<Gtk::Application> application_;
  std::unique_ptr<client::BlocklistStore> store_;
  std::unique_ptr<client::BackgroundRequests> service_;
  std::unique_ptr<BlockViewModel> model_;
  std::unique_ptr<PlansViewModel> plans_;
  std::unique_ptr<BlockWindow> window_;
  sigc::connection ticker_;
  bool held_ = false;  // the application is held while the model shows a running block
};

}  // namespace kolvex::app::gui
