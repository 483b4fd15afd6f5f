#include "lifecycle/BlockLifecycle.hpp"
#include "protocol/OtherUserMessage.hpp"

namespace kolvex {

BlockReply BlockLifecycle::blockStatus(std::uint32_t callerUserID) {
  const StatusUpdate update(*this);
  clearExpiredBlock();
  if (!state_) return BlockReply{std::nullopt, recoveryError_};
  if (state_->owner == callerUserID)
    return BlockReply{encodeCommitment(shownCommitment(*state_)), recoveryError_};
  // Another user learns only that the machine is taken, not what is blocked or what is wrong.
  return BlockReply{std::nullopt, otherUserMessage(platform_.thisMachine)};
}

}  // namespace kolvex
