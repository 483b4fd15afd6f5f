#pragma once

#include <memory>

#include "platform/process/ProcessTable.hpp"

namespace kolvex::platform {

std::shared_ptr<ProcessTable> makeLinuxProcessTable();

}  // namespace kolvex::platform
