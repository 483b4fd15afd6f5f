#include "enforcement/BrowserPolicies.hpp"
#include "enforcement/PacketFilter.hpp"
#include "lifecycle/BlockLifecyclePrivate.hpp"

namespace kolvex {

void BlockLifecycle::maintenanceTick() {
  expectOnQueue();
  const StatusUpdate update(*this);
  clearExpiredBlock();
  guardWebsites();
  enforceNow();
  followExecEvents();
}

void BlockLifecycle::enforceNow() {
  expectOnQueue();
  if (const BlockState* block = enforcedBlock())
    applicationRules_.enforce(block->commitment.applications, block->owner, platform_.now());
}

void BlockLifecycle::checkStartedProcess(int pid) {
  expectOnQueue();
  if (const BlockState* block = enforcedBlock())
    applicationRules_.enforceProcess(block->commitment.applications, block->owner, pid,
                                     platform_.now());
}

const BlockState* BlockLifecycle::enforcedBlock() const {
  if (!state_ || state_->commitment.until <= platform_.now()) return nullptr;
  return &*state_;
}

void BlockLifecycle::followExecEvents() {
  const BlockState* block = enforcedBlock();
  const bool wanted = block && block->owner != 0 && !block->commitment.applications.empty();
  if (wanted == execEventsSubscribed_ || !platform_.execEvents) return;
  if (wanted) {
    platform_.execEvents->subscribe();
  } else {
    platform_.execEvents->unsubscribe();
  }
  execEventsSubscribed_ = wanted;
}

void BlockLifecycle::clearExpiredBlock() {
  expectOnQueue();
  if (!state_ || state_->commitment.until > platform_.now()) return;
  const StatusUpdate update(*this);
  Result<void> cleared = releaseWebsiteBlock(*state_);
  if (cleared) cleared = store_.removeStateFile();
  if (!cleared) {
    // Kept as it is, so the next tick or request tries the whole clean-up again.
    recoveryError_ =
        "Tarnlock is retrying expired block cleanup. Keep the background helper enabled.";
    cleanupFailure_ = cleared.error().message;
    return;
  }
  state_.reset();
  recoveryError_.reset();
  cleanupFailure_.reset();
  applicationRules_.clear();
  followExecEvents();
}

Result<void> BlockLifecycle::releaseWebsiteBlock(const BlockState& state) {
  expectOnQueue();
  // A block without websites never touched the hosts file or the packet filter.
  if (state.commitment.domains.empty()) return {};
  auto network = clearNetworkBlock(platform_, usableToken(state, currentBootIdentifier()));
  auto policies = releaseBrowserPolicies(platform_);
  if (!network) return network;
  return policies;
}

}  // namespace kolvex
