#include <utility>

#include "enforcement/BrowserPolicies.hpp"
#include "enforcement/HostsSection.hpp"
#include "enforcement/PacketFilter.hpp"
#include "enforcement/PacketFilterCheck.hpp"
#include "enforcement/ToolRunner.hpp"
#include "lifecycle/WebsiteGuard.hpp"

namespace kolvex {
namespace {

std::optional<std::string> blockToken(const GuardContext& context) {
  return usableToken(context.block, context.platform.bootIdentifier());
}

std::vector<std::filesystem::path> hostsWatched(const GuardContext& context) {
  return {context.platform.paths.hostsFile};
}

Result<bool> hostsIntact(const GuardContext& context) {
  return hostsFileCurrent(context.platform, hostsNamesFor(context.block.commitment.domains));
}

// The same update as the start's, which leaves every other line alone and flushes the caches.
Result<void> repairHosts(const GuardContext& context) {
  return updateHostsFile(context.platform, hostsNamesFor(context.block.commitment.domains));
}

std::vector<std::filesystem::path> nothingWatched(const GuardContext&) {
  return {};
}

Result<bool> firewallIntact(const GuardContext& context) {
  auto check = checkFirewallBlock(context.platform, context.block.addresses, blockToken(context));
  if (!check) return fail(check.error());
  return check->rulesLoaded && check->referenceHeld;
}

// Loads the rules again and, when the block's enable reference is gone too, takes a new one,
// stores it and only then gives the old one back, so that a crash in between leaves a record
// whose token recovery can hand back.
Result<void> repairFirewall(const GuardContext& context) {
  const auto& platform = context.platform;
  const auto old = blockToken(context);
  auto check = checkFirewallBlock(platform, context.block.addresses, old);
  if (!check) return fail(check.error());
  const std::vector<std::string> addresses = context.block.addresses;
  if (check->referenceHeld) {
    if (auto loaded = loadAnchorRules(platform, addresses); !loaded) return loaded;
    cutConnections(platform, addresses);
    return {};
  }
  auto token = enableFirewallBlock(platform, addresses);
  if (!token) return fail(token.error());
  BlockState changed = context.block;
  changed.token = std::move(*token);
  changed.boot = platform.bootIdentifier();
  auto kept = context.keep(changed);
  if (old) (void)runTool(*platform.tools, platform.paths.pfctl, {"-X", *old});
  cutConnections(platform, addresses);
  return kept;
}

std::vector<std::filesystem::path> policiesWatched(const GuardContext& context) {
  return recordedBrowserPolicyFiles(context.platform);
}

Result<bool> policiesIntact(const GuardContext& context) {
  return browserPoliciesIntact(context.platform);
}

// Written again from the record alone: the administrator's own Firefox policies that the record
// keeps stay merged in, and nothing is resolved.
Result<void> repairPolicies(const GuardContext& context) {
  return repairBrowserPolicies(context.platform);
}

}  // namespace

std::vector<GuardedKind> guardedKinds() {
  return {
      {"hosts section", hostsWatched, hostsIntact, repairHosts},
      {"packet-filter rules", nothingWatched, firewallIntact, repairFirewall},
      {"browser policies", policiesWatched, policiesIntact, repairPolicies},
  };
}

}  // namespace kolvex
