#include <algorithm>

#include "lifecycle/BlockLifecycle.hpp"
#include "lifecycle/TimeOfDay.hpp"

namespace kolvex {
namespace {

// The running block with the plan's lists added and the later of the two ends: what the
// block becomes when the plan joins it.
FocusCommitment grownBy(const FocusCommitment& running, const FocusPlan& plan, double end) {
  FocusCommitment grown = running;
  for (const std::string& domain : plan.domains)
    if (std::ranges::find(grown.domains, domain) == grown.domains.end())
      grown.domains.push_back(domain);
  std::ranges::sort(grown.domains);
  for (const FocusApplication& application : plan.applications)
    if (std::ranges::none_of(grown.applications, [&](const FocusApplication& held) {
          return held.identity() == application.identity();
        }))
      grown.applications.push_back(application);
  grown.until = std::max(running.until, end);
  return grown;
}

}  // namespace

void BlockLifecycle::joinPlan(const StoredPlan& stored, const PlanWindow& window, PlanRun& run) {
  const FocusCommitment grown = grownBy(state_->commitment, stored.plan, window.end);
  // Already held whole: nothing to grow, and nothing to say.
  if (grown == state_->commitment) {
    run.done = true;
    return;
  }
  const double now = platform_.now();
  if (now - run.lastAttempt < 60) return;
  run.lastAttempt = now;
  if (auto joined = growRunningBlock(grown, stored.owner); !joined) {
    notePlanFailure(stored, window, run, joined.error().message);
    return;
  }
  run.done = true;
  platform_.log->write(platform::Severity::notice,
                       "Plan “" + stored.plan.name + "” joined the running block of uid " +
                           std::to_string(stored.owner) + ", now until " +
                           clockTimeOfDay(state_->commitment.until) + ".",
                       blockFields());
}

// The one place where a plan meets the procedure that grows a running block.
Result<void> BlockLifecycle::growRunningBlock(const FocusCommitment&, std::uint32_t) {
  return fail(blockerError("your own block was running, and a running block cannot grow yet."));
}

}  // namespace kolvex
