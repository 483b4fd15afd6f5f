#pragma once

#include <filesystem>
#include <memory>

#include "platform/process/ProcessTable.hpp"

namespace kolvex::platform {

// `subordinateIds` is where the subordinate user IDs are read; tests give a file of their own.
std::shared_ptr<ProcessTable> makeLinuxProcessTable(
    std::filesystem::path subordinateIds = "/etc/subuid");

}  // namespace kolvex::platform
