#pragma once

#include <map>
#include <optional>
#include <string>

#include "commitment/PlanWindow.hpp"

namespace kolvex {

// The windows of the plans, worked out with the time zone data once and kept until they can
// have changed: every tick asks for each plan's window, and the service status for the next
// start. A window found at `computedAt` stays the current-or-next one while the wall clock is
// between that moment and the window's end and the plan is the same. Not thread-safe.
class PlanWindowCache {
 public:
  std::optional<PlanWindow> window(const FocusPlan& plan, double now);
  // The window after the one that holds `now`, or the next one when none does.
  std::optional<PlanWindow> nextStart(const FocusPlan& plan, double now);
  // Forgets the plans that are not among `present` (by identifier).
  template <class Present>
  void keepOnly(const Present& present) {
    std::erase_if(entries_, [&](const auto& entry) {
      const auto& key = entry.first;
      return !present.contains(key.ends_with('+') ? key.substr(0, key.size() - 1) : key);
    });
  }

 private:
  struct Entry {
    FocusPlan plan;
    double computedAt = 0;
    std::optional<PlanWindow> window;
  };
  // By plan identifier; the window after the one in progress under the identifier and "+".
  std::map<std::string, Entry> entries_;
};

}  // namespace kolvex
