#pragma once

#include <memory>

#include "platform/network/ConnectionQueue.hpp"
#include "platform/system/SystemLog.hpp"

namespace kolvex::platform {

// The kernel's packet queue of the name filter (libnetfilter_queue), read by one thread of its
// own from construction to destruction. While it cannot bind the queue (another reader holds it)
// it tries again every few seconds; meanwhile the queue's bypass lets connections through.
// Only the shipped service makes one: it answers for every queued connection of the machine.
std::shared_ptr<ConnectionQueue> makeNetfilterConnectionQueue(std::shared_ptr<SystemLog> log);

}  // namespace kolvex::platform
