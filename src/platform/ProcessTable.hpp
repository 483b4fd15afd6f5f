#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kolvex::platform {

// Signal numbers the service sends; the same on every platform it runs on.
inline constexpr int kTerminateSignal = 15;  // SIGTERM
inline constexpr int kKillSignal = 9;        // SIGKILL

struct ProcessInfo {
  std::uint32_t effectiveUid = 0;
  std::uint32_t realUid = 0;
  // Start time of the instance; with the process ID it names one process for good.
  std::uint64_t startSeconds = 0;
  std::uint64_t startMicroseconds = 0;

  bool operator==(const ProcessInfo&) const = default;
};

// The applications that the systemd unit of a process's control group names.
struct UnitApplications {
  // Desktop file IDs the unit may name. A unit written without escaping can be read more
  // than one way, so every reading is offered; the caller matches any.
  std::vector<std::string> desktopIds;
  std::optional<std::string> snap;  // the snap of a "snap.<snap>.<app>-<uuid>.scope"

  bool operator==(const UnitApplications&) const = default;
};

// The machine's processes. Used only from the service queue.
class ProcessTable {
 public:
  virtual ~ProcessTable() = default;
  // Every process ID, or nothing when the listing fails.
  virtual std::optional<std::vector<int>> listProcessIds() = 0;
  virtual int ownProcessId() = 0;
  // The effective user ID alone, read far more cheaply than `info`, so that a scan can pass
  // over other users' processes at little cost. Nothing when the process is gone.
  virtual std::optional<std::uint32_t> effectiveUid(int pid) = 0;
  virtual std::optional<ProcessInfo> info(int pid) = 0;
  // The executable path decoded as UTF-8 with replacement, or nothing.
  virtual std::optional<std::string> executablePath(int pid) = 0;
  // The applications named by the unit in the unified control group line; nothing when the
  // process is in no application's unit or is gone.
  virtual std::optional<UnitApplications> unitApplications(int /*pid*/) { return std::nullopt; }
  // The process's own arguments, its program's name first; nothing when they can't be read.
  virtual std::optional<std::vector<std::string>> arguments(int /*pid*/) { return std::nullopt; }
  // Sends `signal` only if `pid` still names the instance that started at the given time,
  // so that a reused process ID is never signalled. True when the signal was sent.
  virtual bool sendSignal(int pid, std::uint64_t startSeconds, std::uint64_t startMicroseconds,
                          int signal) = 0;
};

}  // namespace kolvex::platform
