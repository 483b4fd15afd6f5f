#pragma once

#include <memory>

#include "platform/system/FileSystem.hpp"

namespace kolvex::platform {

std::shared_ptr<FileSystem> makeLinuxFileSystem();

}  // namespace kolvex::platform
