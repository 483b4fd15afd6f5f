#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commitment/PlanWindow.hpp"
#include "common/Error.hpp"
#include "common/SerialQueue.hpp"
#include "enforcement/ApplicationRules.hpp"
#include "enforcement/NameFilter.hpp"
#include "lifecycle/AddressDrift.hpp"
#include "lifecycle/BlockClock.hpp"
#include "lifecycle/BlockReply.hpp"
#include "lifecycle/BlockState.hpp"
#include "lifecycle/PlanBook.hpp"
#include "lifecycle/PlanWindowCache.hpp"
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
  // An extend request: the owner of the running block sends what it grows into, with every
  // website and application it has, and an end no earlier than its own.
  BlockReply extendBlock(std::string_view payload, std::uint64_t payloadSize,
                         std::uint32_t callerUserID);

  // The caller's plans alone, as a JSON array of entries: the plan in force, a pending change
  // with the moment it takes effect, and the next window (PlanRequests.cpp).
  BlockReply listPlans(std::uint32_t callerUserID);
  // Saves a plan of the caller, checked as a start is; the reply's data is its entry.
  BlockReply savePlan(std::string_view payload, std::uint64_t payloadSize,
                      std::uint32_t callerUserID);
  // Asks for the removal of the caller's plan whose identifier is the payload.
  BlockReply removePlan(std::string_view payload, std::uint64_t payloadSize,
                        std::uint32_t callerUserID);

  // Once, before anything else: re-applies or ends the block stored by an earlier process.
  void recoverBlock();
  // Every second: ends an expired block, otherwise keeps the blocked applications from running.
  void maintenanceTick();
  // The service is being stopped (as before a restart of the machine): writes the block's
  // elapsed time down now, so that the next boot goes on from it.
  void checkpointNow();
  // Tears down a block whose deadline has passed; on failure keeps it and sets the retry message.
  void clearExpiredBlock();
  // Removes the website part of `state` (hosts section and packet-filter rules).
  Result<void> releaseWebsiteBlock(const BlockState& state);

  // Process `pid` has just started a program: while a block is enforced, the scan's steps for
  // that process alone.
  void checkStartedProcess(int pid);
  // One scan now rather than at the next tick.
  void enforceNow();
  // Program starts came too fast or were lost: one scan that reads every process again.
  void enforceAfterLostReports();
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
  std::string blockStatusLine() const;

  // Whether a block runs and its length, on its own clock, has not passed yet.
  bool blockInForce() const { return enforcedBlock() != nullptr; }
  // When the running block ends, in the wall clock as it stands now; nothing without a block.
  std::optional<double> deadlineShown() const {
    return state_ ? std::optional(shownDeadline(*state_)) : std::nullopt;
  }

  const std::optional<BlockState>& state() const { return state_; }
  const std::optional<std::string>& recoveryError() const { return recoveryError_; }
  const ApplicationRules& applicationRules() const { return applicationRules_; }
  const PlanBook& plans() const { return plans_; }

 private:
  // Shows the status line when a procedure ends (BlockLifecyclePrivate.hpp).
  class StatusUpdate;
  void expectOnQueue() const;
  void showStatus();
  // The running block's owner and deadline, for the fields of a log line about it.
  std::vector<platform::LogField> blockFields() const;

  std::int64_t currentBootIdentifier() const { return platform_.bootIdentifier(); }
  ClockReading clocks() const;
  // What is left of `block` now, by its own clock (by the wall clock for an untimed one).
  double secondsLeft(const BlockState& block) const;
  bool over(const BlockState& block) const { return secondsLeft(block) <= 0; }
  // When `block` ends, told in the wall clock as it stands now: what people are shown.
  double shownDeadline(const BlockState& block) const;
  // `block`'s commitment with the deadline people are shown.
  FocusCommitment shownCommitment(const BlockState& block) const;
  // Writes the block's elapsed time down when the last checkpoint is old enough, or `always`.
  void checkpointElapsed(bool always = false);
  // Logs a step of the wall clock since the last tick, once per step.
  void noticeClockStep();
  // Puts the network part of `building` in place for an extend.
  Result<void> growWebsites(const BlockState& before, BlockState& building);
  BlockReply rollBackExtend(const BlockState& before, const Error& failure);
  // Writes the hosts section and the packet-filter rules for `building`'s domains and
  // addresses, keeps and saves it with the new enable reference, then cuts the connections
  // that are already open to those addresses (not when the save failed).
  Result<void> applyWebsitesAndSave(BlockState& building);
  // What blocks `domains` by name, alike for a start, a recovery and an extend: the hosts
  // section and the browsers' policies.
  Result<void> applyWebsiteNames(const std::vector<std::string>& domains);
  BlockReply rollBack(const Error& failure);
  void reportRecoveryFailure(const Error& error);
  Result<void> reapply(BlockState copy);
  // Whether applications are being kept closed right now; `enforcedBlock` names the block.
  const BlockState* enforcedBlock() const;
  // Subscribes to program starts exactly while a block with applications is enforced.
  void followExecEvents();
  // Whether the application rules may keep what they found out about processes: only while
  // every change is reported.
  void followReports();
  // Puts back what is gone of the website half of a block in force.
  void guardWebsites();
  const BlockState* guardedBlock() const;
  GuardContext guardContext(const BlockState& block);
  // Puts the addresses `merge` added into the rules, the running block and its file; `ledger`
  // counts them once the rules hold them.
  void blockDriftedAddresses(const DriftMerge& merge, DriftLedger ledger);
  // One line for each cap that `merge` met for the first time in the block.
  void logDriftCaps(const DriftMerge& merge);

  // What became of a plan's window so far; kept in memory by the plan's identifier.
  struct PlanRun {
    // The window this is about; a plan made stronger while it runs has a later end, which its
    // block then grows to.
    PlanWindow window;
    double lastAttempt = -1e300;
    std::optional<std::string> lastFailure;
    bool skipNoted = false;
    bool done = false;
  };
  // On every tick: each plan whose window has begun starts its block, joins its owner's, or
  // waits while another user's runs (PlannedStarts.cpp).
  void startDuePlans();
  void runPlan(const StoredPlan& stored, const PlanWindow& window, PlanRun& run);
  // The owner's block is running: the plan's websites, applications and end join it by the
  // rule that a running block can only grow (PlanJoin.cpp).
  void joinPlan(const StoredPlan& stored, const PlanWindow& window, PlanRun& run);
  Result<void> growRunningBlock(const FocusCommitment& grown, std::uint32_t owner);
  void notePlanFailure(const StoredPlan& stored, const PlanWindow& window, PlanRun& run,
                       const std::string& reason);
  // Said once in the owner's next status reply.
  void noteForOwner(std::uint32_t owner, std::string note);
  std::optional<std::string> takeNotes(std::uint32_t owner);
  std::string nextPlanText() const;
  std::string planEntry(const StoredPlan& stored) const;
  nlohmann::json entryJson(const StoredPlan& stored) const;

  platform::Platform platform_;  // first: the members below keep references into it
  StateStore store_;
  PlanBook plans_;
  std::map<std::string, PlanRun> planRuns_;
  // Filled by the tick and by the status line, which is made in const procedures.
  mutable PlanWindowCache planWindows_;
  std::map<std::uint32_t, std::vector<std::string>> planNotes_;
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
  // The clocks at the last tick of a block in force, to see the wall clock being set.
  std::optional<ClockReading> lastTick_;
  // The queue every procedure runs on, once the service names it.
  const SerialQueue* queue_ = nullptr;
  // The names that the connection queue refuses: the websites of the block whose network part
  // is applied.
  NameFilter nameFilter_;
};

}  // namespace kolvex
