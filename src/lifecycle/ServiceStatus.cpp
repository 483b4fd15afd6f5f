#include <string>

#include "lifecycle/BlockLifecycle.hpp"
#include "lifecycle/TimeOfDay.hpp"

namespace kolvex {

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

void BlockLifecycle::showStatus() {
  std::string line = statusLine();
  if (line == shownStatus_) return;
  platform_.log->status(line);
  shownStatus_ = std::move(line);
}

// Empty without a block, so a failure to load the state is logged without block fields.
std::vector<platform::LogField> BlockLifecycle::blockFields() const {
  if (!state_) return {};
  return {
      {"KOLVEX_BLOCK_ID", state_->commitment.id},
      {"KOLVEX_BLOCK_OWNER_UID", std::to_string(state_->owner)},
      {"KOLVEX_BLOCK_UNTIL", utcTimestamp(state_->commitment.until)},
  };
}

}  // namespace kolvex
