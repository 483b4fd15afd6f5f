#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "commitment/FocusCommitment.hpp"
#include "lifecycle/BlockLifecycle.hpp"
#include "support/BlockScenario.hpp"
#include "support/BlockScenarioTest.hpp"

namespace kolvex {
namespace {

using test::BlockScenario;
using test::TestPlatform;

constexpr double kHours5 = 5 * 3600;
constexpr std::uint32_t kOwner = BlockScenario::kOwner;
constexpr std::int64_t kRebooted = TestPlatform::kBoot + 99;

// An hour's block started at the fake clock's present (07:06:40 UTC, so it ends at 08:06:40),
// which the wall clock then cannot shorten or lengthen.
class BlockTimeTest : public test::BlockScenarioTest {
 protected:
  void SetUp() override {
    test::BlockScenarioTest::SetUp();
    if (IsSkipped()) return;
    const BlockReply reply =
        lifecycle->startBlock(encodeCommitment(scenario.commitment()),
                              encodeCommitment(scenario.commitment()).size(), kOwner);
    ASSERT_TRUE(reply.data.has_value()) << reply.message.value_or("");
    startedAt = fake.now();
  }

  // Ticks for `seconds` of real time, one second at a time, as the service's timer does.
  void run(int seconds) {
    for (int second = 0; second < seconds; ++second) {
      fake.advance(1);
      lifecycle->maintenanceTick();
    }
  }

  // The deadline the status reply gives its owner.
  double shownUntil() {
    const BlockReply status = lifecycle->blockStatus(kOwner);
    if (!status.data) return 0;
    return decodeCommitment(*status.data)->until;
  }

  std::vector<std::string> clockLines() const {
    std::vector<std::string> lines;
    for (const auto& line : fake.log->lines())
      if (line.starts_with("The clock moved")) lines.push_back(line);
    return lines;
  }

  // The service starts again, as after a restart of the machine or of the service.
  void restartService() {
    lifecycle.reset();
    lifecycle = std::make_unique<BlockLifecycle>(fake.platform());
    lifecycle->recoverBlock();
  }

  std::unique_ptr<BlockLifecycle> lifecycle = std::make_unique<BlockLifecycle>(fake.platform());
  double startedAt = 0;
};

TEST_F(BlockTimeTest, AClockSetAheadEndsNothingAndTheBlockEndsAfterItsLength) {
  run(30);
  fake.moveWallClock(kHours5);
  run(60);
  ASSERT_TRUE(lifecycle->blockInForce());
  EXPECT_TRUE(scenario.hostsBlocked());
  // Time left is what the boot clock says: an hour less 90 s, from the wall clock as it stands.
  EXPECT_NEAR(shownUntil(), fake.now() + 3600 - 90, 0.01);
  EXPECT_EQ(scenario.storedState()->commitment.until, startedAt + 3600);

  run(3600 - 90 - 1);
  EXPECT_TRUE(lifecycle->blockInForce());
  run(1);
  EXPECT_FALSE(lifecycle->state().has_value());
  EXPECT_FALSE(scenario.hostsBlocked());
}

TEST_F(BlockTimeTest, AClockSetBackEndsTheBlockOnTime) {
  run(30);
  fake.moveWallClock(-kHours5);
  EXPECT_NEAR(shownUntil(), fake.now() + 3600 - 30, 0.01);
  run(3600 - 30 - 1);
  EXPECT_TRUE(lifecycle->blockInForce());
  run(1);
  EXPECT_FALSE(lifecycle->state().has_value());
  EXPECT_FALSE(scenario.hostsBlocked());
}

TEST_F(BlockTimeTest, AStepOfTheClockIsLoggedOnceWithTheRealEnd) {
  run(600);
  fake.moveWallClock(3 * 3600);
  run(5);
  // 07:16:40 plus three hours: the block still ends 50 minutes later, at 11:06.
  ASSERT_EQ(clockLines(), std::vector<std::string>{
                              "The clock moved 3 h 0 min ahead; the block still ends at 11:06 "
                              "(in 50 min)."});
  const auto entries = fake.log->entries();
  const auto warning = std::find_if(entries.begin(), entries.end(), [](const auto& entry) {
    return entry.message.starts_with("The clock moved");
  });
  EXPECT_EQ(warning->severity, platform::Severity::warning);
  EXPECT_TRUE(std::any_of(warning->fields.begin(), warning->fields.end(), [](const auto& field) {
    return field.name == "KOLVEX_BLOCK_ID" && field.value == BlockScenario::kId;
  }));

  fake.moveWallClock(-(2 * 3600 + 10 * 60));
  run(1);
  EXPECT_EQ(clockLines().size(), 2u);
  EXPECT_EQ(clockLines().back(),
            "The clock moved 2 h 10 min back; the block still ends at 08:56 (in 50 min).");
  // Less than a minute is the tick's jitter or NTP at work, not a step.
  fake.moveWallClock(45);
  run(3);
  EXPECT_EQ(clockLines().size(), 2u);
}

// The two seconds between asking a blocked application to quit and killing it are measured on
// the boot clock too: a clock set back must not hold the kill off for hours.
TEST_F(BlockTimeTest, ABlockedApplicationIsKilledOnTimeWhateverTheWallClockDoes) {
  ASSERT_EQ(scenario.notesSignals(), 1u);
  fake.moveWallClock(-kHours5);
  run(3);
  std::vector<int> sent;
  for (const auto& signal : fake.processes->signals()) sent.push_back(signal.signal);
  // The fake process outlives every signal, so the kill is sent again at each tick.
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ(sent[0], platform::kTerminateSignal);
  EXPECT_EQ(sent[1], platform::kKillSignal);
}

TEST_F(BlockTimeTest, AnotherStartIsToldTheRealEnd) {
  run(60);
  fake.moveWallClock(kHours5);
  const BlockReply refused =
      lifecycle->startBlock(encodeCommitment(scenario.commitment({"example.org"})),
                            encodeCommitment(scenario.commitment({"example.org"})).size(), kOwner);
  // 12:07:40 wall clock, 59 minutes left.
  EXPECT_EQ(refused.message, "Tarnlock is already running on this computer until 13:06.");
}

TEST_F(BlockTimeTest, TheElapsedTimeIsStoredAtLeastOnceAMinute) {
  double lastStored = 0;
  for (int minute = 1; minute <= 3; ++minute) {
    run(60);
    const auto stored = scenario.storedState();
    ASSERT_TRUE(stored && stored->timing);
    EXPECT_GT(stored->timing->elapsed, lastStored);
    EXPECT_GE(stored->timing->elapsed, minute * 60.0 - 60) << minute;
    lastStored = stored->timing->elapsed;
  }
}

// When the service is stopped, as before a restart of the machine, the checkpoint is written
// at once, whenever the last one was.
TEST_F(BlockTimeTest, AStopWritesTheElapsedTimeDownAtOnce) {
  run(10);
  lifecycle->checkpointNow();
  EXPECT_DOUBLE_EQ(scenario.storedState()->timing->elapsed, 10);
  EXPECT_DOUBLE_EQ(scenario.storedState()->timing->elapsedAt, fake.bootSeconds());
}

TEST_F(BlockTimeTest, ARestartInTheSameBootGoesOnByTheBootClock) {
  run(120);
  fake.moveWallClock(kHours5);
  restartService();
  ASSERT_TRUE(lifecycle->blockInForce());
  EXPECT_NEAR(shownUntil(), fake.now() + 3600 - 120, 0.01);
}

TEST_F(BlockTimeTest, ARebootWithTheClockSetBackEndsNoLaterThanItsLength) {
  run(600);
  // Down for ten minutes; the clock comes back set five hours behind.
  fake.advance(600);
  fake.moveWallClock(-kHours5);
  fake.reboot(kRebooted);
  restartService();
  ASSERT_TRUE(lifecycle->blockInForce());
  // The checkpoint counts, the ten minutes down cannot be known: at most what is left after it.
  const double left = shownUntil() - fake.now();
  EXPECT_LE(left, 3600 - 600 + 0.01);
  EXPECT_GE(left, 3600 - 600 - 60);
  run(static_cast<int>(left) + 1);
  EXPECT_FALSE(lifecycle->state().has_value());
  EXPECT_LE(fake.bootSeconds(), 20 + 3600);
}

TEST_F(BlockTimeTest, ARebootCountsTheWallClockSinceTheStartWhenThatIsMore) {
  run(600);
  fake.advance(1200);  // down for twenty minutes, the clock honest
  fake.reboot(kRebooted);
  restartService();
  EXPECT_NEAR(shownUntil() - fake.now(), 3600 - 1800, 0.01);
  EXPECT_EQ(scenario.storedState()->timing->elapsedBoot, kRebooted);
}

}  // namespace
}  // namespace kolvex
