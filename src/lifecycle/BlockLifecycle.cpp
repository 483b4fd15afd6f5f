#include "lifecycle/BlockLifecyclePrivate.hpp"

#include <string>
#include <utility>
#include <vector>

#include "common/Contract.hpp"
#include "lifecycle/TimeOfDay.hpp"

namespace kolvex {

BlockLifecycle::BlockLifecycle(platform::Platform platform)
    : platform_(std::move(platform)),
      store_(*platform_.files, platform_.paths.stateDirectory),
      applicationRules_(*platform_.processes, *platform_.bundles, platform_.desktopEntries.get(),
                        platform_.digester.get()) {}

void BlockLifecycle::runsOn(const SerialQueue& queue) {
  queue_ = &queue;
  store_.runsOn(queue);
}

void BlockLifecycle::expectOnQueue() const {
  KOLVEX_EXPECT(queue_ == nullptr || queue_->isCurrent(),
                "the block lifecycle on the service queue");
}

void BlockLifecycle::showStatus() {
  std::string line = statusLine();
  if (line == shownStatus_) return;
  platform_.log->status(line);
  shownStatus_ = std::move(line);
}

std::vector<platform::LogField> BlockLifecycle::blockFields() const {
  if (!state_) return {};
  return {
      {"KOLVEX_BLOCK_ID", state_->commitment.id},
      {"KOLVEX_BLOCK_OWNER_UID", std::to_string(state_->owner)},
      {"KOLVEX_BLOCK_UNTIL", utcTimestamp(state_->commitment.until)},
  };
}

}  // namespace kolvex
