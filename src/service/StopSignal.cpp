#include "service/StopSignal.hpp"

#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "service/BlockerService.hpp"

namespace kolvex {
namespace {

// Past this the process ends without the checkpoint: systemd's stop timeout must not be met
// because a start holds the queue while it resolves names.
constexpr std::chrono::seconds kCheckpointPatience{3};

}  // namespace

StopSignal::StopSignal() {
  ::sigemptyset(&stop_);
  ::sigaddset(&stop_, SIGTERM);
  ::pthread_sigmask(SIG_BLOCK, &stop_, nullptr);
}

void StopSignal::watch(BlockerService& service) {
  // The set is copied: the thread outlives this object when start-up returns.
  std::thread([stop = stop_, &service] {
    int signal = 0;
    while (::sigwait(&stop, &signal) != 0) {
    }
    (void)service.saveCheckpoint(kCheckpointPatience);
    // As the signal's own action would have: nothing else is undone or waited for.
    ::_exit(0);
  }).detach();
}

}  // namespace kolvex
