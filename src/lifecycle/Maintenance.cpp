#include "enforcement/PacketFilter.hpp"
#include "lifecycle/BlockLifecycle.hpp"

namespace kolvex {

void BlockLifecycle::maintenanceTick() {
  clearExpiredBlock();
  if (state_ && state_->commitment.until > platform_.now())
    applicationRules_.enforce(state_->commitment.applications, state_->owner, platform_.now());
}

void BlockLifecycle::clearExpiredBlock() {
  if (!state_ || state_->commitment.until > platform_.now()) return;
  Result<void> cleared = releaseWebsiteBlock(*state_);
  if (cleared) cleared = store_.removeStateFile();
  if (!cleared) {
    // Kept as it is, so the next tick or request tries the whole clean-up again.
    recoveryError_ =
        "Tarnlock is retrying expired block cleanup. Keep the background helper enabled.";
    return;
  }
  state_.reset();
  recoveryError_.reset();
  applicationRules_.clear();
}

Result<void> BlockLifecycle::releaseWebsiteBlock(const BlockState& state) {
  // A block without websites never touched the hosts file or the packet filter.
  if (state.commitment.domains.empty()) return {};
  return clearNetworkBlock(platform_, usableToken(state, currentBootIdentifier()));
}

}  // namespace kolvex
