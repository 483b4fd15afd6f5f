#include <set>
#include <utility>

#include "lifecycle/BlockLifecyclePrivate.hpp"
#include "lifecycle/TimeOfDay.hpp"

namespace kolvex {
namespace {

// A failed start is tried again within its window, but not more often than this.
constexpr double kRetryPeriod = 60;
// Notes wait for a status request that may never come; only the latest few are kept.
constexpr std::size_t kMostNotesPerUser = 8;

std::string couldNotStart(const StoredPlan& stored, const PlanWindow& window) {
  return "Your plan “" + stored.plan.name + "” could not start at " +
         zonedText(window.start, stored.plan.timeZone, "H:mm") + ": ";
}

std::vector<platform::LogField> plannedBlockFields(const StoredPlan& stored,
                                                   const PlanWindow& window) {
  return {{"KOLVEX_PLAN_ID", stored.plan.id},
          {"KOLVEX_PLAN_NAME", stored.plan.name},
          {"KOLVEX_BLOCK_OWNER_UID", std::to_string(stored.owner)},
          {"KOLVEX_BLOCK_UNTIL", utcTimestamp(window.end)},
          {"KOLVEX_BLOCK_DOMAINS", std::to_string(stored.plan.domains.size())},
          {"KOLVEX_BLOCK_APPLICATIONS", std::to_string(stored.plan.applications.size())}};
}

}  // namespace

void BlockLifecycle::startDuePlans() {
  const double now = platform_.now();
  std::set<std::string> present;
  // A start or a join changes the block, never the plans: the list stays as it is.
  for (const StoredPlan& stored : plans_.plans()) {
    present.insert(stored.plan.id);
    const auto window = planWindows_.window(stored.plan, now);
    if (!window || window->start > now) continue;
    PlanRun& run = planRuns_[stored.plan.id];
    if (run.window != *window) {
      run = PlanRun{};
      run.window = *window;
    }
    if (!run.done) runPlan(stored, *window, run);
  }
  std::erase_if(planRuns_, [&](const auto& entry) { return !present.contains(entry.first); });
  planWindows_.keepOnly(present);
}

void BlockLifecycle::runPlan(const StoredPlan& stored, const PlanWindow& window, PlanRun& run) {
  if (state_ && !over(*state_)) {
    if (state_->owner == stored.owner) {
      joinPlan(stored, window, run);
      return;
    }
    // Looked at again on later ticks: should that block end within the window, the plan starts
    // for what is left of it.
    if (!run.skipNoted) {
      run.skipNoted = true;
      noteForOwner(stored.owner,
                   couldNotStart(stored, window) + "another user's block was running.");
      platform_.log->write(platform::Severity::notice,
                           "Plan “" + stored.plan.name + "” of uid " +
                               std::to_string(stored.owner) + " skipped: the block of uid " +
                               std::to_string(state_->owner) + " was running.",
                           plannedBlockFields(stored, window));
    }
    return;
  }
  const double now = platform_.now();
  if (now - run.lastAttempt < kRetryPeriod) return;
  run.lastAttempt = now;
  // The same procedure and checks as a start that the owner asked for, with a new identifier.
  const FocusCommitment commitment{platform_.newUuid(), stored.plan.domains,
                                   stored.plan.applications, window.end};
  const std::string payload = encodeCommitment(commitment);
  BlockReply reply = startBlock(payload, payload.size(), stored.owner);
  if (!(state_ && state_->commitment.id == commitment.id)) {
    notePlanFailure(stored, window, run, reply.message.value_or("the block did not start."));
    return;
  }
  run.done = true;
  platform_.log->write(platform::Severity::notice,
                       "Plan “" + stored.plan.name + "” started a block for uid " +
                           std::to_string(stored.owner) + " until " + clockTimeOfDay(window.end) +
                           ".",
                       blockFields());
  // What a start tells its user (a browser to restart, a partial block) reaches the owner too.
  if (reply.message) noteForOwner(stored.owner, *reply.message);
}

void BlockLifecycle::notePlanFailure(const StoredPlan& stored, const PlanWindow& window,
                                     PlanRun& run, const std::string& reason) {
  // Logged and told once for each reason: the retries of ten hours would say it 600 times.
  if (run.lastFailure == reason) return;
  run.lastFailure = reason;
  noteForOwner(stored.owner, couldNotStart(stored, window) + reason);
  platform_.log->write(platform::Severity::warning,
                       "Plan “" + stored.plan.name + "” of uid " + std::to_string(stored.owner) +
                           " could not start its block: " + reason,
                       plannedBlockFields(stored, window));
}

void BlockLifecycle::noteForOwner(std::uint32_t owner, std::string note) {
  auto& notes = planNotes_[owner];
  notes.push_back(std::move(note));
  if (notes.size() > kMostNotesPerUser) notes.erase(notes.begin());
}

std::optional<std::string> BlockLifecycle::takeNotes(std::uint32_t owner) {
  const auto found = planNotes_.find(owner);
  if (found == planNotes_.end()) return std::nullopt;
  std::string text;
  for (const std::string& note : found->second) text += (text.empty() ? "" : "\n") + note;
  planNotes_.erase(found);
  return text;
}

std::string BlockLifecycle::nextPlanText() const {
  const double now = platform_.now();
  const StoredPlan* next = nullptr;
  double nextStart = 0;
  for (const StoredPlan& stored : plans_.plans()) {
    // A window in progress has begun already: its plan's next start is the one after it.
    const auto window = planWindows_.nextStart(stored.plan, now);
    if (window && (!next || window->start < nextStart)) {
      next = &stored;
      nextStart = window->start;
    }
  }
  if (!next) return {};
  return "Next plan: " + next->plan.name + ", " +
         zonedText(nextStart, next->plan.timeZone, "EEE H:mm") + ", for uid " +
         std::to_string(next->owner);
}

}  // namespace kolvex
