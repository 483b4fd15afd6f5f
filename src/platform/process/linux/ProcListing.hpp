#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "platform/process/ProcessTable.hpp"

namespace kolvex::platform::proclisting {

// The process directories of /proc (open as `proc`), each with the inode number the listing
// names it by: the kernel makes that inode for the instance the directory stands for, so the
// number marks the instance as a stat of the directory would. Nothing when it cannot be read.
std::optional<std::vector<ListedProcess>> listedProcesses(int proc, std::size_t expected);

}  // namespace kolvex::platform::proclisting
