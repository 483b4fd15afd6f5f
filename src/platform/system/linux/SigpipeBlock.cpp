#include "platform/system/linux/SigpipeBlock.hpp"

#include <errno.h>
#include <time.h>

namespace kolvex::platform {

SigpipeBlock::SigpipeBlock() {
  sigemptyset(&sigpipe_);
  sigaddset(&sigpipe_, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &sigpipe_, &previous_);
  sigset_t pending;
  sigemptyset(&pending);
  ::sigpending(&pending);
  pendingBefore_ = sigismember(&pending, SIGPIPE) == 1;
}

SigpipeBlock::~SigpipeBlock() {
  if (raised_ && !pendingBefore_) {
    const timespec now{0, 0};
    while (::sigtimedwait(&sigpipe_, nullptr, &now) < 0 && errno == EINTR) {
    }
  }
  ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

}  // namespace kolvex::platform
