/*
 * Checks the conversion between system clock time points and seconds, held as a double, that count
 * from the start of 2001 in UTC. Fixed dates pin the scale in both directions, a list of awkward
 * doubles pins the round trip, and the current time is checked against the clock itself.
 */
#include "common/Time.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

namespace kolvex {
namespace {

using namespace std::chrono;

TEST(ReferenceSeconds, CountFromTheStartOf2001Utc) {
  struct Case {
    system_clock::time_point point;
    double seconds;
  };
  // Times before 2001 are negative: one second before midnight gives -1. Noon and a half second on
  // January 2 gives 86400 + 43200.5.
  const std::vector<Case> cases = {
      {sys_days{2001y / January / 1}, 0},
      {sys_days{1970y / January / 1}, -978307200},
      {sys_days{2001y / January / 2} + 12h + 500ms, 86400 + 43200.5},
      {sys_days{2000y / December / 31} + 23h + 59min + 59s, -1},
      {sys_days{2024y / February / 29}, 730857600},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(referenceSeconds(c.point), c.seconds);
    EXPECT_EQ(timePoint(c.seconds), c.point);
  }
}

// A deadline read from JSON goes through the clock and must come back as the same double.
TEST(ReferenceSeconds, RoundTripsThroughTheClockUnchanged) {
  const std::vector<double> values = {
      0,
      1.5,
      -0.25,
      0.1,
      123.456,
      1e-9,
      -978307200.75,
      757382400.123456,
      799999999.999,
      std::nextafter(800000000.0, 1e9),
      3155760000.000001,
  };
  for (double value : values) {
    EXPECT_EQ(referenceSeconds(timePoint(value)), value) << value;
  }
}

// Two clock readings enclose the call, so no tolerance is needed; equal readings are allowed.
TEST(ReferenceSeconds, NowFollowsTheSystemClock) {
  const double before = referenceSeconds(system_clock::now());
  const double now = referenceSecondsNow();
  const double after = referenceSeconds(system_clock::now());
  EXPECT_LE(before, now);
  EXPECT_LE(now, after);
}

}  // namespace
}  // namespace kolvex
