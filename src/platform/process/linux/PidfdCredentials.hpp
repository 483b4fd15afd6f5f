#pragma once

#include <optional>

#include "platform/process/linux/ProcText.hpp"

namespace kolvex::platform::pidfd {

// The real and effective user IDs of process `pid` as the kernel's pidfd information request
// gives them (Linux 6.13 on), in the caller's user namespace as /proc/<pid>/status shows them:
// far cheaper than having the kernel format the whole status file. Nothing when the process is
// gone or the kernel has no such request; the caller then reads the status file.
std::optional<proctext::StatusUids> userIdsOf(int pid);

}  // namespace kolvex::platform::pidfd
