#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kolvex::platform {

struct ProcessInfo {
  std::uint32_t effectiveUid = 0;
  std::uint32_t realUid = 0;
  std::uint64_t startSeconds = 0;
  std::uint64_t startMicroseconds = 0;
};

// The machine's processes. Used only from the service queue.
class ProcessTable {
 public:
  virtual ~ProcessTable() = default;
  // Every process ID, or nothing when the listing fails.
  virtual std::optional<std::vector<int>> listProcessIds() = 0;
  virtual int ownProcessId() = 0;
  virtual std::optional<ProcessInfo> info(int pid) = 0;
  // The executable path decoded as UTF-8 with replacement, or nothing.
  virtual std::optional<std::string> executablePath(int pid) = 0;
  // Sends `signal` only if `pid` still names the instance that started at the given time,
  // so that a reused process ID is never signalled. True when the signal was sent.
  virtual bool sendSignal(int pid, std::uint64_t startSeconds, std::uint64_t startMicroseconds,
                          int signal) = 0;
};

}  // namespace kolvex::platform
