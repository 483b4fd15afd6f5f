#include <string>

#include "lifecycle/BlockLifecyclePrivate.hpp"
#include "lifecycle/TimeOfDay.hpp"
#include "protocol/OtherUserMessage.hpp"

namespace kolvex {

BlockReply BlockLifecycle::blockStatus(std::uint32_t callerUserID) {
  expectOnQueue();
  const StatusUpdate update(*this);
  clearExpiredBlock();
  if (!state_) return BlockReply{std::nullopt, recoveryError_};
  if (state_->owner == callerUserID)
    return BlockReply{encodeCommitment(state_->commitment), recoveryError_};
  // Another user learns only that the machine is taken, not what is blocked or what is wrong.
  return BlockReply{std::nullopt, otherUserMessage(platform_.thisMachine)};
}

std::string BlockLifecycle::statusLine() const {
  if (!state_) return recoveryError_ ? "No block; " + *recoveryError_ : "No block";
  const std::string block = "until " + clockTimeOfDay(state_->commitment.until) + " for uid " +
                            std::to_string(state_->owner);
  if (cleanupFailure_) return "Retrying clean-up: " + *cleanupFailure_ + " (block " + block + ")";
  std::string line = "Block " + block;
  if (const std::string repairs = guard_.summary(); !repairs.empty()) line += "; " + repairs;
  if (recoveryError_) line += "; " + *recoveryError_;
  return line;
}

}  // namespace kolvex
