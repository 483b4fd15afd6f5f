#include "lifecycle/PlanWindowCache.hpp"

namespace kolvex {
namespace {

// A plan without a window ahead (no day, an unknown zone) is looked at again after this.
constexpr double kRecheckWithout = 60;

}  // namespace

std::optional<PlanWindow> PlanWindowCache::window(const FocusPlan& plan, double now) {
  auto found = entries_.find(plan.id);
  if (found != entries_.end() && found->second.plan == plan && now >= found->second.computedAt) {
    const auto& cached = found->second.window;
    if (cached ? now < cached->end : now < found->second.computedAt + kRecheckWithout)
      return cached;
  }
  auto computed = currentOrNextWindow(plan, now);
  entries_[plan.id] = Entry{plan, now, computed};
  return computed;
}

std::optional<PlanWindow> PlanWindowCache::nextStart(const FocusPlan& plan, double now) {
  auto current = window(plan, now);
  if (!current || current->start > now) return current;
  // The one after the window in progress, kept while that window lasts.
  auto& after = entries_[plan.id + "+"];
  if (!(after.plan == plan && after.computedAt == current->end)) {
    after = Entry{plan, current->end, currentOrNextWindow(plan, current->end)};
  }
  return after.window;
}

}  // namespace kolvex
