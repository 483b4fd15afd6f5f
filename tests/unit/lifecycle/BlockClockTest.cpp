#include <gtest/gtest.h>

#include <ostream>

#include "lifecycle/BlockClock.hpp"

namespace kolvex {
namespace {

constexpr std::int64_t kBoot = 11;
constexpr std::int64_t kLaterBoot = 12;

// A block of an hour started at wall 1000 and boot clock 500, checkpointed 600 s in.
constexpr BlockTiming kTiming{
    .started = 1000, .length = 3600, .elapsed = 600, .elapsedAt = 1100, .elapsedBoot = kBoot};

struct ElapsedCase {
  const char* name;
  ClockReading now;
  double elapsed;
  friend void PrintTo(const ElapsedCase& c, std::ostream* out) { *out << c.name; }
};

class Elapsed : public testing::TestWithParam<ElapsedCase> {};

TEST_P(Elapsed, FollowsTheBootClockWithinItsBootAndTheLargerMeasureAfter) {
  const ElapsedCase& c = GetParam();
  EXPECT_DOUBLE_EQ(elapsedSeconds(kTiming, c.now), c.elapsed);
  EXPECT_DOUBLE_EQ(secondsLeft(kTiming, c.now), kTiming.length - c.elapsed);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Elapsed,
    testing::Values(
        // Within the boot the wall clock does not count, whichever way it was set.
        ElapsedCase{"sameBootHonestWall", {1700, 1200, kBoot}, 700},
        ElapsedCase{"sameBootWallAheadFiveHours", {1700 + 18000, 1200, kBoot}, 700},
        ElapsedCase{"sameBootWallBackFiveHours", {1700 - 18000, 1200, kBoot}, 700},
        // After a restart: the checkpoint, or the wall clock since the start when that is more.
        ElapsedCase{"rebootWallSetBack", {500, 30, kLaterBoot}, 600},
        ElapsedCase{"rebootWallHonest", {2900, 30, kLaterBoot}, 1900},
        ElapsedCase{"rebootWallSetAhead", {1000 + 7200, 30, kLaterBoot}, 7200},
        // A boot clock behind the checkpoint's is another boot, even with the same identifier.
        ElapsedCase{"bootClockBehindCheckpoint", {2900, 30, kBoot}, 1900}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BlockClock, CheckpointKeepsTheElapsedTimeAndMovesToTheNewBoot) {
  const ClockReading afterReboot{2900, 30, kLaterBoot};
  const BlockTiming moved = checkpointed(kTiming, afterReboot);
  EXPECT_DOUBLE_EQ(moved.elapsed, 1900);
  EXPECT_DOUBLE_EQ(moved.elapsedAt, 30);
  EXPECT_EQ(moved.elapsedBoot, kLaterBoot);
  EXPECT_DOUBLE_EQ(moved.started, kTiming.started);
  EXPECT_DOUBLE_EQ(moved.length, kTiming.length);
  // From then on the boot clock of the new boot counts, not the wall clock.
  EXPECT_DOUBLE_EQ(elapsedSeconds(moved, {2900 + 18000, 90, kLaterBoot}), 1960);
}

TEST(BlockClock, TimingUntilStartsNow) {
  const BlockTiming timing = timingUntil(4600, {1000, 77, kBoot});
  EXPECT_EQ(
      timing,
      (BlockTiming{
          .started = 1000, .length = 3600, .elapsed = 0, .elapsedAt = 77, .elapsedBoot = kBoot}));
}

TEST(BlockClock, HoursAndMinutesRoundToTheMinute) {
  const std::pair<double, const char*> cases[] = {{10800, "3 h 0 min"},  {7800, "2 h 10 min"},
                                                  {2700, "45 min"},      {29, "0 min"},
                                                  {3599.6, "1 h 0 min"}, {-5, "0 min"}};
  for (const auto& [seconds, text] : cases) EXPECT_EQ(hoursAndMinutes(seconds), text) << seconds;
}

}  // namespace
}  // namespace kolvex
