#include "service/SystemdWatchdog.hpp"

#include <systemd/sd-daemon.h>

#include <cstdint>

namespace kolvex {

std::unique_ptr<SystemdWatchdog> SystemdWatchdog::start() {
  std::uint64_t microseconds = 0;
  // Checks WATCHDOG_PID, and takes the variables out of the environment, so the tools the
  // service runs never see them. Called before any other thread runs.
  if (sd_watchdog_enabled(1, &microseconds) <= 0 || microseconds == 0) return nullptr;
  return std::make_unique<SystemdWatchdog>(std::chrono::microseconds(microseconds));
}

SystemdWatchdog::SystemdWatchdog(std::chrono::microseconds interval) {
  // Four pings per interval: three may be lost to a busy machine before the manager acts.
  thread_ = std::thread([this, period = interval / 4] { run(period); });
}

SystemdWatchdog::~SystemdWatchdog() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void SystemdWatchdog::run(std::chrono::microseconds period) {
  std::unique_lock lock(mutex_);
  do {
    sd_notify(0, "WATCHDOG=1");
  } while (!wake_.wait_for(lock, period, [this] { return stopping_; }));
}

}  // namespace kolvex
