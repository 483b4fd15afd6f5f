#pragma once

#include <csignal>

namespace kolvex {

class BlockerService;

// What the service does when the system stops it (SIGTERM, as systemd does before a restart of
// the machine): the running block's elapsed time is written down first, so that the next boot
// goes on from the moment it stopped rather than from the last minute's checkpoint. Then the
// process ends at once, as it would have without this.
class StopSignal {
 public:
  // Blocks SIGTERM in the calling thread, and so in every thread started after this; call it
  // before the service starts its threads. Programs the service runs get an empty mask.
  StopSignal();

  // Waits for SIGTERM on a thread of its own; `service` must live for the rest of the process.
  void watch(BlockerService& service);

 private:
  sigset_t stop_{};
};

}  // namespace kolvex
