#pragma once

#include <memory>

#include "platform/exec/ExecEvents.hpp"
#include "platform/system/SystemLog.hpp"

namespace kolvex::platform {

// Nothing when the process-events connector cannot be used; `log` then holds one line saying
// why, and the one-second scan alone keeps blocked applications closed.
std::shared_ptr<ExecEventSource> makeLinuxExecEvents(std::shared_ptr<SystemLog> log);

}  // namespace kolvex::platform
