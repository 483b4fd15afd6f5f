#include <string>

#include "lifecycle/BlockLifecyclePrivate.hpp"
#include "lifecycle/TimeOfDay.hpp"
#include "protocol/OtherUserMessage.hpp"

namespace kolvex {

BlockReply BlockLifecycle::blockStatus(std::uint32_t callerUserID) {
  expectOnQueue();
  const StatusUpdate update(*this);
  clearExpiredBlock();
  // What the caller's plans met since the last report, said once, before anything else.
  const std::optional<std::string> notes = takeNotes(callerUserID);
  const auto withNotes = [&](const std::optional<std::string>& message) {
    if (!notes) return message;
    return std::optional<std::string>(message ? *notes + "\n" + *message : *notes);
  };
  if (!state_) return BlockReply{std::nullopt, withNotes(recoveryError_)};
  if (state_->owner == callerUserID)
    return BlockReply{encodeCommitment(shownCommitment(*state_)), withNotes(recoveryError_)};
  // Another user learns only that the machine is taken, not what is blocked or what is wrong.
  return BlockReply{std::nullopt, withNotes(otherUserMessage(platform_.thisMachine))};
}

std::string BlockLifecycle::statusLine() const {
  const std::string plan = nextPlanText();
  std::string line = blockStatusLine();
  return plan.empty() ? line : line + "; " + plan;
}

std::string BlockLifecycle::blockStatusLine() const {
  if (!state_) return recoveryError_ ? "No block; " + *recoveryError_ : "No block";
  const std::string block = "until " + clockTimeOfDay(shownDeadline(*state_)) + " for uid " +
                            std::to_string(state_->owner);
  if (cleanupFailure_) return "Retrying clean-up: " + *cleanupFailure_ + " (block " + block + ")";
  std::string line = "Block " + block;
  if (const std::string repairs = guard_.summary(); !repairs.empty()) line += "; " + repairs;
  if (recoveryError_) line += "; " + *recoveryError_;
  return line;
}

}  // namespace kolvex
