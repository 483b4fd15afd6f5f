#include "platform/exec/linux/FanotifySession.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/fanotify.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <utility>

#include "platform/exec/linux/FanotifySessionPrivate.hpp"

namespace kolvex::platform {

using fanotify::respond;
using fanotify::steadyNanoseconds;
using fanotify::waitFor;

// --- the watchdog ------------------------------------------------------------------------

void FanotifySession::watchdogLoop() {
  const auto bound = std::chrono::nanoseconds(options_.answerBound).count();
  // Four looks per bound: a stalled answer is caught at most a quarter bound late.
  const auto period = options_.answerBound / 4;
  std::unique_lock lock(watchdogMutex_);
  while (!watchdogWake_.wait_for(lock, period, [this] { return stopping_.load(); })) {
    const std::int64_t since = busySince_.load();
    if (since == 0 || steadyNanoseconds() - since <= bound) continue;
    // Said before the execs go on, so whoever sees them through sees the state; logged only
    // after, since a log write may wait.
    tripped_.store(true);
    if (onTrip_) onTrip_();
    release();
    if (options_.log) {
      options_.log->write(Severity::warning,
                          "Kolvex blocker exec denial stopped: an exec waited more than " +
                              std::to_string(options_.answerBound.count()) +
                              " ms for its answer; blocked programs are closed as they start "
                              "until the block ends");
    }
    return;
  }
}

// --- new mounts --------------------------------------------------------------------------

void FanotifySession::mountLoop() {
  const Descriptor table(::open(options_.mountTable.c_str(), O_RDONLY | O_CLOEXEC));
  // Without a table to follow, the thread still writes the refusal lines (poll skips fd -1).
  pollfd fds[] = {{.fd = table.get(), .events = POLLPRI, .revents = 0},
                  {.fd = wake_.get(), .events = POLLIN, .revents = 0},
                  {.fd = refusalsKept_.get(), .events = POLLIN, .revents = 0}};
  while (!stopping_.load() && !released_.load()) {
    if (!waitFor(fds, 3) || fds[1].revents != 0) break;
    if (fds[2].revents != 0) writeRefusals();
    if ((fds[0].revents & (POLLPRI | POLLERR)) == 0) continue;
    for (const fanotify::MarkTarget& target : options_.targets()) mark(target);
  }
  mountsFinished_.store(true);
}

void FanotifySession::writeRefusals() {
  std::uint64_t count = 0;
  [[maybe_unused]] const ssize_t read = ::read(refusalsKept_.get(), &count, sizeof count);
  for (const fanotify::RefusalLine& line : refusals_.take()) {
    options_.log->write(Severity::notice, line.message, line.fields);
  }
}

}  // namespace kolvex::platform
