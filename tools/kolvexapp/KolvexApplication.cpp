#include "KolvexApplication.hpp"

#include <adwaita.h>
#include <giomm/notification.h>
#include <glibmm/main.h>
#include <gtkmm/init.h>
#include <unistd.h>

#include "MainLoopPost.hpp"
#include "client/ApplicationCatalogue.hpp"
#include "client/PlanText.hpp"
#include "client/RunningFirefox.hpp"
#include "common/Time.hpp"
#include "platform/linux/LinuxFactories.hpp"

namespace kolvex::app::gui {

namespace {
constexpr const char* kApplicationId = "com.orvane.kolvexapp";
}

KolvexApplication::KolvexApplication(std::string socketPath) : socketPath_(std::move(socketPath)) {
  // gtkmm's wrappers need their types registered before a C-made application is wrapped.
  Gtk::init_gtkmm_internals();
  application_ =
      Glib::wrap(GTK_APPLICATION(adw_application_new(kApplicationId, G_APPLICATION_DEFAULT_FLAGS)));
  application_->signal_activate().connect([this] { activate(); });
  // One window: closing it and quitting are the same, unless a block runs (see followBlock).
  application_->signal_startup().connect([this] {
    application_->set_accels_for_action("window.close", {"<Control>w", "<Control>q"});
    application_->set_accels_for_action("win.start", {"<Control>Return"});
  });
}

KolvexApplication::~KolvexApplication() {
  ticker_.disconnect();
  if (held_) application_->release();
  window_.reset();
  plans_.reset();
  model_.reset();
}

int KolvexApplication::run(int argc, char** argv) {
  return application_->run(argc, argv);
}

void KolvexApplication::createModel() {
  const client::Environment environment = client::processEnvironment();
  store_ = std::make_unique<client::BlocklistStore>(
      client::BlocklistStore::defaultDirectory(environment));
  service_ = makeServiceRequests(socketPath_);
  model_ = std::make_unique<BlockViewModel>(BlockViewModel::Dependencies{
      .service = *service_,
      .store = *store_,
      .applications = client::listApplications(client::catalogueFolders(environment)),
      .now = [] { return referenceSecondsNow(); },
      .newId = [] { return platform::randomUuid(); },
      .runsAsRoot = geteuid() == 0,
      .firefoxMissesPolicies =
          [processes = std::shared_ptr(platform::makeLinuxProcessTable())] {
            return client::firefoxMissesPolicies(*processes, geteuid());
          },
  });
  model_->onChange = [this](unsigned changes) {
    if (window_) window_->apply(changes);
    followBlock();
  };
  model_->onBlockEnded = [this](const std::string& text) { notifyEnded(text); };
  plans_ = std::make_unique<PlansViewModel>(PlansViewModel::Dependencies{
      .service = *service_,
      .applications = client::listApplications(client::catalogueFolders(environment)),
      .now = [] { return referenceSecondsNow(); },
      .newId = [] { return platform::randomUuid(); },
      .timeZone = client::localTimeZoneName(),
  });
  plans_->onChange = [this] {
    if (window_) window_->applyPlans();
  };
  ticker_ = Glib::signal_timeout().connect(
      [this] {
        model_->tick();
        return true;
      },
      1000);
}

void KolvexApplication::activate() {
  if (!model_) createModel();
  if (!window_) {
    window_ = std::make_unique<BlockWindow>(*model_, *plans_);
    application_->add_window(*window_);
    window_->signal_hide().connect([this] {
      // Not deleted inside its own signal: after the main loop has finished with it.
      Glib::signal_idle().connect_once([this] {
        if (window_ && !window_->get_visible()) window_.reset();
      });
    });
  }
  window_->present();
  // Shown again or for the first time: the service's state, never the window's guess.
  model_->refresh();
}

// While a block runs the application stays without its window, so that the notification at its
// end still comes; the end notification is sent before the page leaves `running`, so the
// release never comes before it.
void KolvexApplication::followBlock() {
  const bool running = model_->page() == Page::running;
  if (running == held_) return;
  held_ = running;
  if (running)
    application_->hold();
  else
    application_->release();
}

void KolvexApplication::notifyEnded(const std::string& text) {
  auto notification = Gio::Notification::create("Focus block over");
  notification->set_body(text);
  application_->send_notification("block-ended", notification);
}

}  // namespace kolvex::app::gui
