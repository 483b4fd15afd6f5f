#include <gtest/gtest.h>

#include <string>

#include "lifecycle/BlockLifecycle.hpp"
#include "platform/process/ProcessTable.hpp"
#include "support/BlockScenario.hpp"

namespace kolvex {
namespace {

using test::BlockScenario;
using test::TestPlatform;

// The exact text reported while an expired block can't be removed.
constexpr const char* kRetry =
    "Tarnlock is retrying expired block cleanup. Keep the background helper enabled.";

class MaintenanceTest : public testing::Test {
 protected:
  // Notes is blocked every time, so an empty domain list gives a block with an application and no
  // websites.
  void startBlock(std::vector<std::string> domains, double secondsAhead) {
    const std::string payload = encodeCommitment(
        scenario.commitment(std::move(domains), {BlockScenario::notes()}, secondsAhead));
    ASSERT_EQ(lifecycle.startBlock(payload, payload.size(), BlockScenario::kOwner).message,
              std::nullopt);
  }

  std::vector<int> signalsSent() const {
    std::vector<int> sent;
    for (const auto& signal : fake.processes->signals()) sent.push_back(signal.signal);
    return sent;
  }

  TestPlatform fake{TestPlatform::Files::memory};
  BlockScenario scenario{fake};
  BlockLifecycle lifecycle{fake.platform()};
};

TEST_F(MaintenanceTest, TickWithoutABlockDoesNothing) {
  lifecycle.maintenanceTick();
  EXPECT_TRUE(fake.tools->runs().empty());
  EXPECT_TRUE(fake.processes->pathReads().empty());
  EXPECT_FALSE(fake.fileExists(fake.paths.stateDirectory));
}

TEST_F(MaintenanceTest, TicksKeepTheApplicationDownUntilTheDeadline) {
  // The block lasts 10 seconds. SIGTERM goes out at the start, SIGKILL with the tick at 2, and the
  // next advance of 8 lands exactly on 10, which already counts as expired.
  startBlock({}, 10);
  EXPECT_EQ(signalsSent(), std::vector<int>{platform::kTerminateSignal});
  fake.advance(2);
  lifecycle.maintenanceTick();
  EXPECT_EQ(signalsSent(), (std::vector<int>{platform::kTerminateSignal, platform::kKillSignal}));

  fake.processes->clearSignals();
  // Puts a running instance in place for the tick at the deadline; without it, the absence of
  // signals would prove nothing.
  fake.processes->add(BlockScenario::kNotesPid + 1,
                      test::FakeProcess{.uid = BlockScenario::kOwner,
                                        .ruid = BlockScenario::kOwner,
                                        .seconds = 90,
                                        .path = "/Applications/Notes.app/Contents/MacOS/Notes"});
  fake.advance(8);  // the deadline
  lifecycle.maintenanceTick();
  EXPECT_TRUE(fake.processes->signals().empty());
  EXPECT_FALSE(lifecycle.state().has_value());
  // The requests to quit and the cached bundles go with the block, so nothing carries over to the
  // next one.
  EXPECT_EQ(lifecycle.applicationRules().requestedCount(), 0u);
  EXPECT_EQ(lifecycle.applicationRules().bundleCacheSize(), 0u);
}

TEST_F(MaintenanceTest, ExpiredBlockIsRemovedCompletely) {
  startBlock({"example.com"}, 30);
  fake.advance(31);
  lifecycle.maintenanceTick();
  EXPECT_FALSE(lifecycle.state().has_value());
  EXPECT_EQ(lifecycle.recoveryError(), std::nullopt);
  EXPECT_FALSE(fake.fileExists(fake.stateFile()));
  EXPECT_FALSE(scenario.hostsBlocked());
  EXPECT_TRUE(fake.tools->ran(fake.paths.pfctl, {"-X", "1000"}));
}

TEST_F(MaintenanceTest, TokenOfAnEarlierBootIsNotGivenBack) {
  startBlock({"example.com"}, 30);
  // Changed after the start, so the record still has the old boot time. The clean-up must finish
  // without releasing a token that belongs to an earlier boot.
  fake.boot->store(TestPlatform::kBoot + 99);
  fake.advance(30);
  lifecycle.maintenanceTick();
  EXPECT_FALSE(lifecycle.state().has_value());
  EXPECT_FALSE(fake.tools->ran(fake.paths.pfctl, {"-X", "1000"}));
}

TEST_F(MaintenanceTest, StateFileDeletedByOthersKeepsTheRetryMessage) {
  startBlock({"example.com"}, 30);
  fake.removeFile(fake.stateFile());
  fake.advance(30);
  for (int tick = 0; tick < 3; ++tick) {
    lifecycle.maintenanceTick();
    EXPECT_EQ(lifecycle.recoveryError(), kRetry);
    EXPECT_TRUE(lifecycle.state().has_value());
  }
}

TEST_F(MaintenanceTest, OnlyASuccessfulCleanupClearsAPartialBlockProblem) {
  // The filter fails, so the start is rolled back, and the roll-back fails in turn because the
  // state file can't be removed. That leaves the partial block this test needs.
  fake.tools->failRun(fake.paths.pfctl, {"-E"});
  fake.files->failOn(test::FaultyFileSystem::Operation::remove, fake.stateFile());
  const std::string payload = encodeCommitment(scenario.commitment({"example.com"}, {}, 30));
  lifecycle.startBlock(payload, payload.size(), BlockScenario::kOwner);
  ASSERT_TRUE(lifecycle.state().has_value());  // a partial block
  // A tick before the deadline must not clear the problem.
  lifecycle.maintenanceTick();
  EXPECT_EQ(lifecycle.recoveryError(),
            "A partial block needs cleanup. Keep Kolvex's background helper enabled until its "
            "deadline.");

  fake.files->heal(test::FaultyFileSystem::Operation::remove, fake.stateFile());
  fake.advance(30);
  lifecycle.maintenanceTick();
  EXPECT_FALSE(lifecycle.state().has_value());
  EXPECT_EQ(lifecycle.recoveryError(), std::nullopt);
}

// The state file is removed but the directory sync after it fails once, in the clean-up of an
// expired block or in the roll-back of a failed start. The next clean-up only has to make the
// removal durable: it ends the block and clears the problem.
struct UnsyncedRemovalCase {
  const char* name;
  // Picks where the removal happens: true makes enabling the filter fail during the start, false
  // lets the block run for its 30 seconds and expire.
  bool startFailsAtTheFilter;  // the removal is the roll-back's; otherwise the expiry's
  std::optional<std::string> problemAfterTheFailure;
};

void PrintTo(const UnsyncedRemovalCase& removal, std::ostream* out) {
  *out << removal.name;
}

// MaintenanceTest is already a GoogleTest fixture, so only the parameter interface is added;
// TestWithParam would bring in a second testing::Test base.
class UnsyncedRemovalTest : public MaintenanceTest,
                            public testing::WithParamInterface<UnsyncedRemovalCase> {};

TEST_P(UnsyncedRemovalTest, NextCleanupFinishesTheRemoval) {
  using Op = test::FaultyFileSystem::Operation;
  const auto& param = GetParam();
  if (param.startFailsAtTheFilter) fake.tools->failRun(fake.paths.pfctl, {"-E"});
  fake.files->failOn(Op::syncDirectory, fake.paths.stateDirectory);
  const std::string payload = encodeCommitment(scenario.commitment({"example.com"}, {}, 30));
  lifecycle.startBlock(payload, payload.size(), BlockScenario::kOwner);
  if (!param.startFailsAtTheFilter) {
    fake.advance(30);
    lifecycle.maintenanceTick();
  }
  ASSERT_TRUE(lifecycle.state().has_value());
  EXPECT_FALSE(fake.fileExists(fake.stateFile()));
  EXPECT_EQ(lifecycle.recoveryError(), param.problemAfterTheFailure);

  fake.files->heal(Op::syncDirectory, fake.paths.stateDirectory);
  fake.advance(30);
  lifecycle.maintenanceTick();
  EXPECT_FALSE(lifecycle.state().has_value());
  EXPECT_EQ(lifecycle.recoveryError(), std::nullopt);
  EXPECT_FALSE(scenario.hostsBlocked());
}

INSTANTIATE_TEST_SUITE_P(
    Removals, UnsyncedRemovalTest,
    testing::Values(UnsyncedRemovalCase{"ExpiredBlock", false, kRetry},
                    UnsyncedRemovalCase{
                        "RolledBackStart", true,
                        "A partial block needs cleanup. Keep Kolvex's background helper "
                        "enabled until its deadline."}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kolvex
