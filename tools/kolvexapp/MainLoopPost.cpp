#include "MainLoopPost.hpp"

#include <glib.h>

#include "client/BackgroundRequests.hpp"

namespace kolvex::app::gui {

void postToMainLoop(std::function<void()> work) {
  using Work = std::function<void()>;
  // g_idle_add_full is safe from any thread and never runs the work inside this call.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<Work*>(data))();
        return G_SOURCE_REMOVE;
      },
      new Work(std::move(work)), [](gpointer data) { delete static_cast<Work*>(data); });
}

std::unique_ptr<client::BackgroundRequests> makeServiceRequests(const std::string& socketPath) {
  return std::make_unique<client::BackgroundRequests>(socketPath, postToMainLoop);
}

}  // namespace kolvex::app::gui
