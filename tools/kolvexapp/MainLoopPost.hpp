#pragma once

#include <functional>
#include <memory>
#include <string>

#include "client/BackgroundRequests.hpp"

namespace kolvex::app::gui {

// Runs `work` on the default main loop, later, whichever thread calls it.
void postToMainLoop(std::function<void()> work);

// The service's requests, made off the main loop, with answers handed back on it.
std::unique_ptr<client::BackgroundRequests> makeServiceRequests(const std::string& socketPath);

}  // namespace kolvex::app::gui
