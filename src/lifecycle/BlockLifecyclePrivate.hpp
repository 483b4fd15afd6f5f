#pragma once

// What the files of BlockLifecycle share and nothing else includes. The class is one object
// with one set of fields, but its procedures are kept apart by what they do:
//   BlockLifecycle.cpp             construction, what every procedure shows and logs
//   BlockLifecycleStart.cpp        a start request, its roll-back
//   BlockLifecycleRecovery.cpp     the first pass after the service starts
//   BlockLifecycleMaintenance.cpp  the tick, program starts, the end of an expired block
//   BlockLifecycleStatus.cpp       a status request, the service manager's status line
//   BlockLifecycleWebsiteGuard.cpp the hosts section and filter rules kept in place (WebsiteGuard)
//   BlockLifecycleAddressDrift.cpp new addresses of the block's websites (AddressDrift)

#include "lifecycle/BlockLifecycle.hpp"

namespace kolvex {

// Shows the status line at the end of every procedure, whichever way it returns, when it
// differs from the one shown last.
class BlockLifecycle::StatusUpdate {
 public:
  explicit StatusUpdate(BlockLifecycle& lifecycle) : lifecycle_(lifecycle) {}
  ~StatusUpdate() { lifecycle_.showStatus(); }
  StatusUpdate(const StatusUpdate&) = delete;
  StatusUpdate& operator=(const StatusUpdate&) = delete;

 private:
  BlockLifecycle& lifecycle_;
};

}  // namespace kolvex
