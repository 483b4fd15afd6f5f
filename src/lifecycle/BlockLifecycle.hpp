#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/Error.hpp"
#include "common/SerialQueue.hpp"
#include "enforcement/ApplicationRules.hpp"
#include "lifecycle/AddressDrift.hpp"
#include "lifecycle/BlockReply.hpp"
#include "lifecycle/BlockState.hpp"
#include "lifecycle/StateStore.hpp"
#include "lifecycle/WebsiteGuard.hpp"
#include "platform/Platform.hpp"

namespace kolvex {

// The running block and everything that starts, keeps, reports and ends it, in the files
// BlockLifecycle*.cpp (BlockLifecyclePrivate.hpp says which holds what). Not thread-safe:
// the service calls every method from its one serial queue, so the fields below never change
// under a running procedure. Tests call the methods directly with a fake platform.
class BlockLifecycle {
 public:
  explicit BlockLifecycle(platform::Platform platform);
  BlockLifecycle(const BlockLifecycle&) = delete;
  BlockLifecycle& operator=(const BlockLifecycle&) = delete;

  // From now on every procedure below, and the state store's, must be called on `queue`; each
  // checks it. Tests that call the procedures directly name no queue.
  void runsOn(const SerialQueue& queue);

  // A start request: `payloadSize` is the true length the peer sent, `payload` at most its
  // first bytes. `callerUserID` becomes the block's owner.
  BlockReply startBlock(std::string_view payload, std::uint64_t payloadSize,
                        std::uint32_t callerUserID);
  BlockReply blockStatus(std::uint32_t callerUserID);

  // Once, before anything else: re-applies or ends the block stored by an earlier process.
  void recoverBlock();
  // Every second: ends an expired block, otherwise keeps the blocked applications from running.
  void maintenanceTick();
  // Tears down a block whose deadline has passed; on failure keeps it and sets the retry message.
  void clearExpiredBlock();
  // Removes the website part of `state` (hosts section and packet-filter rules).
  Result<void> releaseWebsiteBlock(const BlockState& state);

  // Process `pid` has just started a program: while a block is enforced, the scan's steps for
  // that process alone.
  void checkStartedProcess(int pid);
  // Program starts came too fast or were lost: one scan now rather than at the next tick.
  void enforceNow();
  // A file that the block keeps in place (the hosts file) may have changed.
  void watchedFileChanged(const std::filesystem::path& path);
  // What the name servers answered, per host of `driftHosts`, for the websites of the block
  // `blockId`: while that block is in force, its new blockable addresses are added to the
  // packet filter and the stored block, within the caps.
  void addDriftedAddresses(const std::string& blockId,
                           const std::vector<std::vector<std::string>>& hostAnswers);

  // The one line the service manager shows for the service: the running block, a clean-up
  // being retried, or a pending problem.
  std::string statusLine() const;

  const std::optional<BlockState>& state() const { return state_; }
  const std::optional<std::string>& recoveryError() const { return recoveryError_; }
  const ApplicationRules& applicationRules() const { return applicationRules_; }

 private:
  // Shows the status line when a procedure ends (BlockLifecyclePrivate.hpp).
  class StatusUpdate;
  void expectOnQueue() const;
  void showStatus();
  // The running block's owner and deadline, for the fields of a log line about it.
  std::vector<platform::LogField> blockFields() const;

  std::int64_t currentBootIdentifier() const { return platform_.bootIdentifier(); }
  // Writes the hosts section and the packet-filter rules for `building`'s domains and
  // addresses, keeps and saves it with the new enable reference, then cuts the connections
  // that are already open to those addresses (not when the save failed).
  Result<void> applyWebsitesAndSave(BlockState& building);
  BlockReply rollBack(const Error& failure);
  void reportRecoveryFailure(const Error& error);
  Result<void> reapply(BlockState copy);
  // Whether applications are being kept closed right now; `enforcedBlock` names the block.
  const BlockState* enforcedBlock() const;
  // Subscribes to program starts exactly while a block with applications is enforced.
  void followExecEvents();
  // Puts back what is gone of the website half of a block in force.
  void guardWebsites();
  GuardContext guardContext(const BlockState& block);
  // Puts the addresses `merge` added into the rules, the running block and its file; `ledger`
  // counts them once the rules hold them.
  void blockDriftedAddresses(const DriftMerge& merge, DriftLedger ledger);
  // One line for each cap that `merge` met for the first time in the block.
  void logDriftCaps(const DriftMerge& merge);

  platform::Platform platform_;  // first: the members below keep references into it
  StateStore store_;
  std::optional<BlockState> state_;
  std::optional<std::string> recoveryError_;
  ApplicationRules applicationRules_;
  bool execEventsSubscribed_ = false;
  WebsiteGuard guard_;
  // Why the last clean-up of the expired block failed, until one succeeds.
  std::optional<std::string> cleanupFailure_;
  std::string shownStatus_;
  // What drift added to the block `driftBlock_` (identifier and deadline) names.
  std::pair<std::string, double> driftBlock_;
  DriftLedger driftLedger_;
  // The queue every procedure runs on, once the service names it.
  const SerialQueue* queue_ = nullptr;
};

}  // namespace kolvex
