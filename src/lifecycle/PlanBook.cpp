#include "lifecycle/PlanBook.hpp"

#include <algorithm>
#include <utility>

#include "commitment/PlanStrength.hpp"
#include "common/Utf8.hpp"
#include "lifecycle/TimeOfDay.hpp"

namespace kolvex {
namespace {

constexpr double kCheckpointPeriod = 60;

std::string inQuotes(const std::string& name) {
  return "“" + name + "”";
}

std::vector<platform::LogField> planFields(const StoredPlan& stored) {
  return {{"KOLVEX_PLAN_ID", stored.plan.id},
          {"KOLVEX_PLAN_NAME", stored.plan.name},
          {"KOLVEX_BLOCK_OWNER_UID", std::to_string(stored.owner)}};
}

}  // namespace

PlanBook::PlanBook(StateStore& store, platform::SystemLog& log, RealClocks clocks)
    : store_(store), log_(log), clocks_(std::move(clocks)) {}

void PlanBook::load() {
  auto loaded = store_.loadFile(kFileName);
  if (!loaded) {
    log_.write(platform::Severity::error, "Kolvex plans: " + loaded.error().message);
    return;
  }
  if (!*loaded) return;
  auto plans = decodePlanFile(**loaded);
  if (plans) {
    plans_ = std::move(*plans);
    return;
  }
  // Kept for whoever wants to read or mend it; a new file starts empty beside it.
  auto aside = store_.setAside(kFileName, "unreadable-" + utcTimestamp(clocks_.now()));
  log_.write(platform::Severity::error,
             "Kolvex plans: " + std::string(kFileName) + " does not read (" +
                 plans.error().message + "); " +
                 (aside ? "kept as " + aside->filename().string()
                        : "it could not be moved aside: " + aside.error().message) +
                 ". No plan starts until they are made again.");
}

std::vector<StoredPlan> PlanBook::plansOf(std::uint32_t owner) const {
  std::vector<StoredPlan> out;
  for (const StoredPlan& stored : plans_)
    if (stored.owner == owner) out.push_back(stored);
  return out;
}

StoredPlan* PlanBook::find(std::uint32_t owner, const std::string& id) {
  for (StoredPlan& stored : plans_)
    if (stored.owner == owner && canonicallyEqual(stored.plan.id, id)) return &stored;
  return nullptr;
}

Result<void> PlanBook::write(const std::vector<StoredPlan>& plans) {
  return store_.saveFile(kFileName, encodePlanFile(plans));
}

Result<StoredPlan> PlanBook::save(std::uint32_t owner, const FocusPlan& plan) {
  for (const StoredPlan& stored : plans_) {
    const bool same = canonicallyEqual(stored.plan.id, plan.id);
    // Identifiers name one plan across all users, since the runs of plans are kept by them.
    if (same && stored.owner != owner) return fail(blockerError("Choose a valid plan."));
    if (!same && stored.owner == owner && canonicallyEqual(stored.plan.name, plan.name))
      return fail(blockerError("You already have a plan named " + inQuotes(plan.name) + "."));
  }
  std::vector<StoredPlan> next = plans_;
  StoredPlan* existing = nullptr;
  for (StoredPlan& stored : next)
    if (stored.owner == owner && canonicallyEqual(stored.plan.id, plan.id)) existing = &stored;
  if (!existing) {
    const auto count = std::ranges::count_if(
        plans_, [owner](const StoredPlan& stored) { return stored.owner == owner; });
    if (static_cast<std::size_t>(count) >= kMostPlansPerUser)
      return fail(blockerError("You have 32 plans, the most there can be. Remove one first."));
    next.push_back(StoredPlan{owner, plan, std::nullopt});
    existing = &next.back();
  } else if (existing->plan == plan || !loosens(existing->plan, plan)) {
    // At once; whatever waited is taken back, since the plan now holds at least as much.
    existing->plan = plan;
    existing->pending.reset();
  } else if (!(existing->pending && existing->pending->plan == plan)) {
    // Asked again for the same change, the wait goes on from the first asking.
    existing->pending = PendingPlanChange{plan, markNow(clocks_)};
  }
  StoredPlan result = *existing;
  if (auto written = write(next); !written) return fail(written.error());
  plans_ = std::move(next);
  return result;
}

Result<StoredPlan> PlanBook::remove(std::uint32_t owner, const std::string& id) {
  if (!find(owner, id)) return fail(blockerError("You have no such plan."));
  std::vector<StoredPlan> next = plans_;
  StoredPlan* stored = nullptr;
  for (StoredPlan& candidate : next)
    if (candidate.owner == owner && canonicallyEqual(candidate.plan.id, id)) stored = &candidate;
  if (!(stored->pending && !stored->pending->plan))
    stored->pending = PendingPlanChange{std::nullopt, markNow(clocks_)};
  StoredPlan result = *stored;
  if (auto written = write(next); !written) return fail(written.error());
  plans_ = std::move(next);
  return result;
}

double PlanBook::effectiveAt(const PendingPlanChange& pending) const {
  return clocks_.now() + std::max(0.0, kPlanChangeWait - realElapsed(pending.asked, clocks_));
}

void PlanBook::keepTime() {
  // Most ticks have nothing to do: no copy of the plans unless a change is due or the time
  // waited is to be written down.
  bool waiting = false;
  bool due = false;
  for (const StoredPlan& stored : plans_) {
    if (!stored.pending) continue;
    waiting = true;
    if (realElapsed(stored.pending->asked, clocks_) >= kPlanChangeWait) due = true;
  }
  if (!waiting) return;
  const double atBoot = clocks_.bootClock ? clocks_.bootClock() : clocks_.now();
  const bool checkpointDue =
      atBoot - lastCheckpoint_ >= kCheckpointPeriod || atBoot < lastCheckpoint_;
  if (!due && !checkpointDue) return;
  std::vector<StoredPlan> next;
  std::vector<std::string> lines;
  bool changed = false;
  for (StoredPlan stored : plans_) {
    if (stored.pending && realElapsed(stored.pending->asked, clocks_) >= kPlanChangeWait) {
      changed = true;
      lines.push_back(stored.pending->plan
                          ? "Plan " + inQuotes(stored.plan.name) + " of uid " +
                                std::to_string(stored.owner) + " changed, a day after it was asked."
                          : "Plan " + inQuotes(stored.plan.name) + " of uid " +
                                std::to_string(stored.owner) +
                                " removed, a day after it was asked.");
      if (!stored.pending->plan) {
        log_.write(platform::Severity::notice, lines.back(), planFields(stored));
        continue;
      }
      stored.plan = std::move(*stored.pending->plan);
      stored.pending.reset();
      log_.write(platform::Severity::notice, lines.back(), planFields(stored));
    }
    next.push_back(std::move(stored));
  }
  if (checkpointDue) {
    for (StoredPlan& stored : next)
      if (stored.pending && checkpoint(stored.pending->asked, clocks_)) changed = true;
  }
  if (!changed) return;
  if (auto written = write(next); !written) {
    // Tried again at the next tick; the wait is not lost, only its last minute may be.
    if (!saveFailureLogged_)
      log_.write(platform::Severity::error, "Kolvex plans: " + written.error().message);
    saveFailureLogged_ = true;
    if (checkpointDue) lastCheckpoint_ = atBoot;
    // A change that is due takes effect in memory all the same: it has waited its day.
    plans_ = std::move(next);
    return;
  }
  saveFailureLogged_ = false;
  if (checkpointDue) lastCheckpoint_ = atBoot;
  plans_ = std::move(next);
}

}  // namespace kolvex
