#include <string>
#include <utility>
#include <vector>

#include "common/Joined.hpp"
#include "enforcement/PacketFilter.hpp"
#include "lifecycle/AddressDrift.hpp"
#include "lifecycle/BlockLifecyclePrivate.hpp"

namespace kolvex {
void BlockLifecycle::addDriftedAddresses(const std::string& blockId,
                                         const std::vector<std::vector<std::string>>& hostAnswers) {
  expectOnQueue();
  const BlockState* block = enforcedBlock();
  if (!block || block->commitment.id != blockId || block->commitment.domains.empty()) return;
  const std::pair key{block->commitment.id, block->commitment.until};
  if (driftBlock_ != key) {
    driftBlock_ = key;
    driftLedger_ = {};
  }
  DriftLedger ledger = driftLedger_;
  const DriftMerge merge = mergeDriftedAddresses(
      block->addresses, answersPerWebsite(block->commitment.domains, hostAnswers), ledger);
  // The caps met are remembered whatever happens below, so that each is logged once.
  driftLedger_.cappedWebsites = ledger.cappedWebsites;
  driftLedger_.cappedInAll = ledger.cappedInAll;
  logDriftCaps(merge);
  if (!merge.added.empty()) blockDriftedAddresses(merge, std::move(ledger));
}

void BlockLifecycle::blockDriftedAddresses(const DriftMerge& merge, DriftLedger ledger) {
  // The rules first: until they hold the new addresses, neither the stored block nor the
  // ledger counts them, and the next round finds them new again.
  if (auto loaded = loadAnchorRules(platform_, merge.addresses); !loaded) {
    platform_.log->write(
        platform::Severity::warning,
        "New addresses of the block's websites couldn't be blocked: " + loaded.error().message,
        blockFields());
    return;
  }
  driftLedger_ = std::move(ledger);
  BlockState grown = *state_;
  grown.addresses = merge.addresses;
  state_ = grown;
  // A failed save leaves the file one list behind; the rules and the memory hold the grown one,
  // and the next save writes it.
  if (auto saved = store_.saveState(grown); !saved) {
    platform_.log->write(platform::Severity::warning,
                         "New addresses of the block's websites are blocked but couldn't be "
                         "stored: " +
                             saved.error().message,
                         blockFields());
  }
  cutConnections(platform_, merge.added);
  platform_.log->write(
      platform::Severity::info,
      "Blocked new addresses of the block's websites: " + joined(merge.added, ", "), blockFields());
}

void BlockLifecycle::logDriftCaps(const DriftMerge& merge) {
  for (const auto& website : merge.newlyCappedWebsites) {
    auto fields = blockFields();
    fields.push_back({"KOLVEX_WEBSITE", website});
    platform_.log->write(platform::Severity::warning,
                         "The website \u201C" + website + "\u201D has given " +
                             std::to_string(DriftCaps{}.perWebsite) +
                             " new addresses during this block; further new ones are not "
                             "blocked by address.",
                         fields);
  }
  if (merge.newlyCappedInAll) {
    platform_.log->write(platform::Severity::warning,
                         "The block's address list has reached " +
                             std::to_string(DriftCaps{}.inAll) +
                             " addresses; further new addresses of its websites are not "
                             "blocked by address.",
                         blockFields());
  }
}

}  // namespace kolvex
