#include <algorithm>

#include "lifecycle/BlockLifecyclePrivate.hpp"
#include "lifecycle/TimeOfDay.hpp"

namespace kolvex {
namespace {

// The wall clock and the boot clock may part by a little between two readings.
constexpr double kEndTolerance = 1.0;

// The running block with the plan's lists added and the later of the two ends: what the
// block becomes when the plan joins it.
FocusCommitment grownBy(FocusCommitment grown, const FocusPlan& plan, double end) {
  for (const std::string& domain : plan.domains)
    if (std::ranges::find(grown.domains, domain) == grown.domains.end())
      grown.domains.push_back(domain);
  std::ranges::sort(grown.domains);
  for (const FocusApplication& application : plan.applications)
    if (std::ranges::none_of(grown.applications, [&](const FocusApplication& held) {
          return held.identity() == application.identity();
        }))
      grown.applications.push_back(application);
  grown.until = std::max(grown.until, end);
  return grown;
}

bool sameLists(const FocusCommitment& a, const FocusCommitment& b) {
  return a.domains == b.domains && a.applications == b.applications;
}

}  // namespace

void BlockLifecycle::joinPlan(const StoredPlan& stored, const PlanWindow& window, PlanRun& run) {
  const FocusCommitment running = shownCommitment(*state_);
  const FocusCommitment grown = grownBy(running, stored.plan, window.end);
  // Already held whole: nothing to grow, and nothing to say.
  if (sameLists(grown, running) && grown.until <= running.until + kEndTolerance) {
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
                           clockTimeOfDay(shownDeadline(*state_)) + ".",
                       blockFields());
}

// Through the owner's own "extend": the same checks, and only ever a larger block.
Result<void> BlockLifecycle::growRunningBlock(const FocusCommitment& grown, std::uint32_t owner) {
  const std::string payload = encodeCommitment(grown);
  BlockReply reply = extendBlock(payload, payload.size(), owner);
  if (state_ && state_->owner == owner && sameLists(state_->commitment, grown)) {
    if (reply.message) noteForOwner(owner, *reply.message);
    return {};
  }
  return fail(blockerError(reply.message.value_or("the running block did not grow.")));
}

}  // namespace kolvex
