#include <algorithm>
#include <set>
#include <string>
#include <utility>

#include "enforcement/AddressResolution.hpp"
#include "enforcement/PacketFilter.hpp"
#include "lifecycle/BlockLifecyclePrivate.hpp"
#include "lifecycle/StartChecks.hpp"
#include "lifecycle/TimeOfDay.hpp"
#include "protocol/StartNote.hpp"

namespace kolvex {
namespace {

// The client reads the end from a status reply and adds to it; between the two the wall clock
// and the boot clock may part by a little.
constexpr double kEndTolerance = 1.0;

BlockReply refusal(std::string message) {
  return BlockReply{std::nullopt, std::move(message)};
}

std::string cannotShrink(const std::string& what) {
  return "A running block can only grow: " + what + ".";
}

std::string quoted(const std::string& text) {
  return "\u201C" + text + "\u201D";
}

// The first website or application of `running` that `grown` lacks, as the refusal names it.
std::optional<std::string> firstMissing(const FocusCommitment& running,
                                        const FocusCommitment& grown) {
  for (const auto& domain : running.domains) {
    if (std::find(grown.domains.begin(), grown.domains.end(), domain) == grown.domains.end())
      return cannotShrink(quoted(domain) + " is missing");
  }
  for (const auto& application : running.applications) {
    const bool kept =
        std::any_of(grown.applications.begin(), grown.applications.end(),
                    [&](const FocusApplication& candidate) {
                      return candidate.bundleIdentifier == application.bundleIdentifier;
                    });
    if (!kept) return cannotShrink(quoted(application.name) + " is missing");
  }
  return std::nullopt;
}

std::vector<std::string> newDomains(const FocusCommitment& running, const FocusCommitment& grown) {
  std::vector<std::string> added;
  for (const auto& domain : grown.domains) {
    if (std::find(running.domains.begin(), running.domains.end(), domain) == running.domains.end())
      added.push_back(domain);
  }
  return added;
}

std::vector<std::string> unionOf(const std::vector<std::string>& kept,
                                 const std::vector<std::string>& added) {
  std::set<std::string> all(kept.begin(), kept.end());
  all.insert(added.begin(), added.end());
  return {all.begin(), all.end()};
}

}  // namespace

BlockReply BlockLifecycle::extendBlock(std::string_view payload, std::uint64_t payloadSize,
                                       std::uint32_t callerUserID) {
  expectOnQueue();
  const StatusUpdate update(*this);
  clearExpiredBlock();
  if (recoveryError_) return refusal(*recoveryError_);
  if (!state_)
    return refusal("No block is running on " + platform_.thisMachine + "; start one instead.");
  // Anyone else is told what a start would tell them.
  if (state_->owner != callerUserID) {
    return refusal(alreadyRunningMessage(platform_.thisMachine, shownDeadline(*state_)));
  }

  auto commitment = acceptableCommitment(platform_, payload, payloadSize, callerUserID);
  if (!commitment) return refusal(commitment.error().message);
  if (auto missing = firstMissing(state_->commitment, *commitment)) return refusal(*missing);
  const double runningEnd = shownDeadline(*state_);
  if (commitment->until < runningEnd - kEndTolerance) {
    return refusal(cannotShrink("the new end, " + shortTimeOfDay(commitment->until) +
                                ", is earlier than " + shortTimeOfDay(runningEnd)));
  }

  // Only the new websites are resolved: the addresses of the others stay as the block has them.
  const std::vector<std::string> added = newDomains(state_->commitment, *commitment);
  std::vector<std::string> addedAddresses =
      added.empty() ? std::vector<std::string>() : resolveAddresses(*platform_.resolver, added);

  const BlockState before = *state_;
  BlockState building = before;
  building.commitment = *commitment;
  building.addresses = unionOf(before.addresses, addedAddresses);
  // Resolution may have taken a while: what is left is measured after it, and never shrinks.
  const ClockReading now = clocks();
  BlockTiming timing =
      before.timing ? checkpointed(*before.timing, now) : timingUntil(before.commitment.until, now);
  timing.length =
      timing.elapsed + std::max(commitment->until - now.wall, kolvex::secondsLeft(timing, now));
  building.timing = timing;

  // Saved before anything changes, so a crash from here on leaves the grown block for recovery
  // to apply whole.
  if (auto saved = store_.saveState(building); !saved) return refusal(saved.error().message);
  state_ = building;
  Result<void> grown = growWebsites(before, building);
  if (grown) {
    state_ = building;
    grown = store_.saveState(building);
  }
  if (!grown) return rollBackExtend(before, grown.error());
  if (!added.empty()) cutConnections(platform_, addedAddresses);

  followExecEvents();
  applicationRules_.enforce(building.commitment.applications, callerUserID, platform_.bootClock());
  const auto& fileAlone = applicationRules_.knownByFileAlone();
  return BlockReply{encodeCommitment(shownCommitment(building)),
                    fileAlone.empty() ? std::nullopt : std::optional(fileAloneNote(fileAlone))};
}

// The whole network part is written again for the grown list. The filter's enable reference
// stays the one the block holds; a block that had no websites takes one now.
Result<void> BlockLifecycle::growWebsites(const BlockState& before, BlockState& building) {
  const auto& domains = building.commitment.domains;
  if (domains == before.commitment.domains) return {};
  if (auto names = applyWebsiteNames(domains); !names) return names;
  if (!before.commitment.domains.empty()) return loadAnchorRules(platform_, building.addresses);
  auto token = enableFirewallBlock(platform_, building.addresses);
  if (!token) return fail(token.error());
  building.token = std::move(*token);
  // Kept at once, so that a roll-back gives this reference back.
  state_ = building;
  return {};
}

// Puts the running block back as it was before the extend. When that fails, the grown block
// stays (it blocks more, never less) with a pending problem, and is ended at its deadline.
BlockReply BlockLifecycle::rollBackExtend(const BlockState& before, const Error& failure) {
  const BlockState grown = *state_;
  Result<void> undone;
  const auto& domains = before.commitment.domains;
  if (grown.commitment.domains != domains) {
    if (domains.empty()) {
      undone = releaseWebsiteBlock(grown);
    } else {
      undone = applyWebsiteNames(domains);
      if (undone) undone = loadAnchorRules(platform_, before.addresses);
    }
  }
  if (undone) undone = store_.saveState(before);
  if (undone) {
    state_ = before;
    return refusal(failure.message);
  }
  recoveryError_ = kPartialBlockMessage;
  return BlockReply{encodeCommitment(shownCommitment(grown)), failure.message};
}

}  // namespace kolvex
