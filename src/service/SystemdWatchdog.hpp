#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace kolvex {

// Feeds the service manager's watchdog (WatchdogSec=) from a thread that does nothing else, so
// that only a process that is stopped or frozen as a whole (SIGSTOP, a debugger, a kernel that
// stopped scheduling it) misses a ping. A stopped service holds every exec that waits on its
// exec gate; the manager then kills it (WatchdogSignal=SIGKILL, the one signal a stopped process
// acts on), which lets those execs through, and restarts it.
class SystemdWatchdog {
 public:
  // Starts pinging every quarter of the manager's interval when the manager asked for pings
  // for this process; nothing (nullptr) otherwise, as under a manual start. Before any other
  // thread of the process runs: it takes the request out of the environment.
  static std::unique_ptr<SystemdWatchdog> start();
  explicit SystemdWatchdog(std::chrono::microseconds interval);
  ~SystemdWatchdog();
  SystemdWatchdog(const SystemdWatchdog&) = delete;
  SystemdWatchdog& operator=(const SystemdWatchdog&) = delete;

 private:
  void run(std::chrono::microseconds period);

  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace kolvex
