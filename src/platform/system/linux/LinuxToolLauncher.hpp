#pragma once

#include <memory>

#include "platform/system/ToolLauncher.hpp"

namespace kolvex::platform {

std::shared_ptr<ToolLauncher> makeLinuxToolLauncher();

}  // namespace kolvex::platform
