#include "lifecycle/PlanWindowCache.hpp"

#include <gtest/gtest.h>

#include <set>

namespace kolvex {
namespace {

constexpr double kDay = 24 * 3600;

// Mondays at 9:00 UTC for an hour; 2001-01-01 (reference 0) is a Monday.
FocusPlan mondays() {
  return FocusPlan{"P", "Work", {"example.com"}, {}, dayBit(Weekday::mon), 540, 60, "UTC"};
}

// What the cache answers is what the time zone data says, whatever it was asked before.
TEST(PlanWindowCache, AnswersAsTheZoneDataDoesWhereverTheClockGoes) {
  PlanWindowCache cache;
  const FocusPlan plan = mondays();
  for (const double now : {0.0, 9 * 3600.0, 9.5 * 3600, 10 * 3600.0, 3 * kDay, 7 * kDay + 9 * 3600,
                           // The wall clock set back a week, and ahead a year.
                           9.5 * 3600, 365 * kDay, 0.0}) {
    EXPECT_EQ(cache.window(plan, now), currentOrNextWindow(plan, now)) << now;
  }
  // A changed plan is worked out again.
  FocusPlan later = plan;
  later.startMinute = 600;
  EXPECT_EQ(cache.window(later, 0), currentOrNextWindow(later, 0));
}

TEST(PlanWindowCache, TheNextStartOfAPlanInProgressIsTheWeekAfter) {
  PlanWindowCache cache;
  EXPECT_EQ(cache.nextStart(mondays(), 9.5 * 3600),
            (PlanWindow{7 * kDay + 9 * 3600, 7 * kDay + 10 * 3600}));
  EXPECT_EQ(cache.nextStart(mondays(), 8 * 3600), (PlanWindow{9 * 3600, 10 * 3600}));
  cache.keepOnly(std::set<std::string>{});
  EXPECT_EQ(cache.window(mondays(), 0), (PlanWindow{9 * 3600, 10 * 3600}));
}

}  // namespace
}  // namespace kolvex
