#pragma once

#include <memory>

#include "platform/system/ProtectedFiles.hpp"

namespace kolvex::platform {

std::shared_ptr<ProtectedFiles> makeLinuxProtectedFiles();

}  // namespace kolvex::platform
