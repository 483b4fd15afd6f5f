#pragma once

#include <signal.h>

namespace kolvex::platform {

// Keeps SIGPIPE blocked in the calling thread while a run writes to the tool's input, so a tool
// that closes its input early turns the write into EPIPE instead of ending the service. A
// SIGPIPE raised by such a write is taken off the thread before the old mask returns; one that
// was already pending belongs to someone else and is left alone.
class SigpipeBlock {
 public:
  SigpipeBlock();
  ~SigpipeBlock();
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;

  void noteRaised() { raised_ = true; }

 private:
  sigset_t sigpipe_;
  sigset_t previous_;
  bool pendingBefore_ = false;
  bool raised_ = false;
};

}  // namespace kolvex::platform
