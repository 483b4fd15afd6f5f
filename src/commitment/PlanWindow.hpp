#pragma once

#include <optional>
#include <string>

#include "commitment/FocusPlan.hpp"

namespace kolvex {

// One occurrence of a plan: from `start` for the plan's length, in seconds since
// 2001-01-01T00:00:00 UTC. `start` names the occurrence: no two of one plan share it.
struct PlanWindow {
  double start = 0;
  double end = 0;

  bool operator==(const PlanWindow&) const = default;
};

// The window of `plan` that holds `now`, or else the next one to begin. The start time is read
// on the wall clock of the plan's time zone on each of its days: a start that a change to
// summer time skips begins at the first minute after the gap, one that the change back repeats
// begins once, at its first occurrence. Nothing for a plan without days or with an unknown zone.
std::optional<PlanWindow> currentOrNextWindow(const FocusPlan& plan, double now);

// `instant` on the wall clock of `timeZone` with an ICU pattern in the root locale, e.g.
// "EEE H:mm" for "Mon 9:00". Empty for an unknown zone.
std::string zonedText(double instant, const std::string& timeZone, const char* pattern);

}  // namespace kolvex
