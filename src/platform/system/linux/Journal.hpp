#pragma once

#include <memory>

#include "platform/system/SystemLog.hpp"

namespace kolvex::platform {

// The journal (syslog where none listens) and the service manager's status line.
std::shared_ptr<SystemLog> makeSystemLog();

}  // namespace kolvex::platform
