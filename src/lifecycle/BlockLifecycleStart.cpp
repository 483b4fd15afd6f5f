#include <utility>

#include "enforcement/AddressResolution.hpp"
#include "enforcement/BrowserPolicies.hpp"
#include "enforcement/HostsSection.hpp"
#include "enforcement/PacketFilter.hpp"
#include "lifecycle/BlockLifecyclePrivate.hpp"
#include "lifecycle/StartChecks.hpp"
#include "lifecycle/TimeOfDay.hpp"
#include "protocol/StartNote.hpp"

namespace kolvex {
namespace {

constexpr const char* kPartialBlock =
    "A partial block needs cleanup. Keep Kolvex's background helper enabled until its deadline.";

BlockReply refusal(std::string message) {
  return BlockReply{std::nullopt, std::move(message)};
}

std::string alreadyRunning(const std::string& thisMachine, double until) {
  return "Tarnlock is already running on " + thisMachine + " until " + shortTimeOfDay(until) + ".";
}

}  // namespace

BlockReply BlockLifecycle::startBlock(std::string_view payload, std::uint64_t payloadSize,
                                      std::uint32_t callerUserID) {
  expectOnQueue();
  const StatusUpdate update(*this);
  clearExpiredBlock();
  if (recoveryError_) return refusal(*recoveryError_);
  if (state_) return refusal(alreadyRunning(platform_.thisMachine, state_->commitment.until));

  auto commitment = acceptableCommitment(platform_, payload, payloadSize, callerUserID);
  if (!commitment) return refusal(commitment.error().message);

  // Resolution can take long; the deadline may have passed by the time it ends.
  std::vector<std::string> addresses = resolveAddresses(*platform_.resolver, commitment->domains);
  if (commitment->until <= platform_.now())
    return refusal("The focus deadline passed while resolving websites. Start a new timed block.");

  BlockState building{*commitment, callerUserID, std::move(addresses), std::nullopt,
                      currentBootIdentifier()};
  // Saved before anything is applied, so a crash from here on leaves a record that recovery
  // re-applies or cleans up.
  if (auto saved = store_.saveState(building); !saved) return refusal(saved.error().message);
  state_ = building;
  if (auto applied = applyWebsitesAndSave(building); !applied) return rollBack(applied.error());

  // Subscribed before the first scan, so that nothing started in between slips through.
  followExecEvents();
  applicationRules_.enforce(commitment->applications, callerUserID, platform_.now());
  const auto& fileAlone = applicationRules_.knownByFileAlone();
  return BlockReply{encodeCommitment(*commitment),
                    fileAlone.empty() ? std::nullopt : std::optional(fileAloneNote(fileAlone))};
}

Result<void> BlockLifecycle::applyWebsitesAndSave(BlockState& building) {
  if (!building.commitment.domains.empty()) {
    auto hosts = updateHostsFile(platform_, hostsNamesFor(building.commitment.domains));
    if (!hosts) return fail(hosts.error());
    auto policies = applyBrowserPolicies(platform_, building.commitment.domains);
    if (!policies) return fail(policies.error());
    auto token = enableFirewallBlock(platform_, building.addresses);
    if (!token) return fail(token.error());
    building.token = std::move(*token);
  }
  state_ = building;
  if (auto saved = store_.saveState(building); !saved) return saved;
  // Only once the token is stored: a crash while connections are cut then leaves a record
  // that gives the token back.
  if (!building.commitment.domains.empty()) cutConnections(platform_, building.addresses);
  return {};
}

// Undoes a start that failed after its first save. When the undoing fails too, the block stays
// as a running block with a pending problem, so that it is still ended at its deadline.
BlockReply BlockLifecycle::rollBack(const Error& failure) {
  Result<void> undone = releaseWebsiteBlock(*state_);
  if (undone) undone = store_.removeStateFile();
  if (undone) {
    state_.reset();
    return refusal(failure.message);
  }
  recoveryError_ = kPartialBlock;
  return BlockReply{encodeCommitment(state_->commitment), failure.message};
}

}  // namespace kolvex
