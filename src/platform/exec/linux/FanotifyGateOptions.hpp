#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "platform/exec/ExecGateDecider.hpp"
#include "platform/exec/linux/FanotifyMounts.hpp"
#include "platform/system/SystemLog.hpp"

namespace kolvex::platform {

// The two fanotify calls, so that tests can refuse them. Each answers what the system call
// answers, or minus its errno.
struct FanotifyCalls {
  std::function<int(unsigned flags, unsigned eventFlags)> init;
  std::function<int(int fd, unsigned flags, std::uint64_t mask, const char* path)> mark;

  static FanotifyCalls system();
};

struct FanotifyGateOptions {
  // The file systems to mark: asked when denial starts and at every change of `mountTable`,
  // whose new file systems are marked too. Runs on a thread of the gate.
  std::function<std::vector<fanotify::MarkTarget>()> targets;
  std::filesystem::path mountTable = "/proc/self/mountinfo";
  ExecGateDecider::Digest digest;
  ExecGateDecider::CallerOf callerOf;  // empty: the IDs of /proc/PID/status
  // How long the oldest unanswered exec may wait before the gate lets everything through and
  // falls back. An answer takes microseconds (an fstat, at most one read of /proc and one
  // capped digest); a tenth of a second is far beyond any sound answer, yet short enough that a
  // stalled gate costs the machine one barely visible pause, once per block.
  std::chrono::milliseconds answerBound{100};
  FanotifyCalls calls = FanotifyCalls::system();
  // Whether a file found to be none of the block's programs is left out of later events. Off
  // only to measure what each answer costs.
  bool forgetAllowedFiles = true;
  std::shared_ptr<SystemLog> log;
  // A refused program gets one line in `log` per interval: enough for an administrator to see
  // why a program "does not start", too few for a retry loop to flood the journal.
  std::chrono::milliseconds refusalLogInterval{std::chrono::minutes(1)};
};

}  // namespace kolvex::platform
