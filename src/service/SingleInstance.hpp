#pragma once

#include <filesystem>
#include <string_view>

#include "common/Error.hpp"
#include "platform/system/Descriptor.hpp"

namespace kolvex {

// Held by the running service for the whole life of its process. Its directory is the
// service's runtime directory, which the unit keeps writable under a read-only /run; started by
// hand, the service makes it.
inline constexpr std::string_view kInstanceLockPath = "/run/kolvex-blocker/instance.lock";

inline constexpr std::string_view kAlreadyRunningMessage =
    "KolvexBlocker is already running; this copy exits without touching anything.";

// An exclusive lock on a file that only one service process can hold at a time. The kernel
// drops it when the process ends, however it ends, so a crashed service never blocks the next
// one; the file itself is left in place and reused.
class InstanceLock {
 public:
  // Makes the lock's directory (root's own, 0700) when it is missing. Fails with EWOULDBLOCK
  // in the "POSIX" domain when another process holds the lock.
  static Result<InstanceLock> acquire(const std::filesystem::path& path);

 private:
  explicit InstanceLock(platform::Descriptor file) : file_(std::move(file)) {}
  platform::Descriptor file_;
};

// Whether a process accepts connections on the local socket at `path` right now. Only a socket
// that does not may be removed and bound again.
bool socketAnswers(const std::filesystem::path& path);

}  // namespace kolvex
