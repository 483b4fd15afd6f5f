#include "lifecycle/BlockLifecycle.hpp"
#include "protocol/OtherUserMessage.hpp"

namespace kolvex {

BlockReply BlockLifecycle::blockStatus(std::uint32_t callerUserID) {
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

}  // namespace kolvex
