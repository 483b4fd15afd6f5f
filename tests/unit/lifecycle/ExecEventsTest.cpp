#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lifecycle/BlockLifecycle.hpp"
#include "platform/process/ProcessTable.hpp"
#include "support/BlockScenario.hpp"

namespace kolvex {
namespace {

using test::BlockScenario;
using test::FakeProcess;
using test::TestPlatform;

// New processes all get this pid, so only their start time tells one instance from the next.
constexpr int kStartedPid = 4100;
const std::string kNotesExecutable = "/Applications/Notes.app/Contents/MacOS/Notes";

class ExecEventsTest : public testing::Test {
 protected:
  // Goes the way of a client request: the commitment is encoded and handed over with its size and
  // the owner. No message in the reply means the block was accepted.
  void startBlock(std::vector<std::string> domains, std::vector<FocusApplication> applications,
                  double secondsAhead = 60) {
    const std::string payload = encodeCommitment(
        scenario.commitment(std::move(domains), std::move(applications), secondsAhead));
    ASSERT_EQ(lifecycle.startBlock(payload, payload.size(), BlockScenario::kOwner).message,
              std::nullopt);
  }

  // A new process of `uid` (a new instance each time) that has just started the blocked
  // application.
  std::vector<int> signalsToANewProcessOf(std::uint32_t uid) {
    // Drops earlier signals, so the result holds just those that this one check sends.
    fake.processes->clearSignals();
    fake.processes->add(
        kStartedPid,
        FakeProcess{.uid = uid, .ruid = uid, .seconds = ++startSeconds, .path = kNotesExecutable});
    lifecycle.checkStartedProcess(kStartedPid);
    std::vector<int> sent;
    for (const auto& signal : fake.processes->signals()) {
      EXPECT_EQ(signal.pid, kStartedPid);
      sent.push_back(signal.signal);
    }
    return sent;
  }

  std::uint64_t startSeconds = 900;
  TestPlatform fake{TestPlatform::Files::memory};
  BlockScenario scenario{fake};
  BlockLifecycle lifecycle{fake.platform()};
};

TEST_F(ExecEventsTest, SubscribedExactlyWhileABlockWithApplicationsIsEnforced) {
  // The recorded changes are true for subscribing and false for unsubscribing. This first block
  // lasts 60 seconds, and the tick at 61 ends it to make room for the next one.
  startBlock({"example.com"}, {});
  EXPECT_TRUE(fake.execEvents->changes().empty()) << "websites alone need no reports";
  fake.advance(61);
  lifecycle.maintenanceTick();

  startBlock({}, {BlockScenario::notes()});
  EXPECT_EQ(fake.execEvents->changes(), std::vector<bool>{true});
  lifecycle.maintenanceTick();
  EXPECT_EQ(fake.execEvents->changes(), std::vector<bool>{true}) << "one subscription";

  fake.advance(61);
  lifecycle.maintenanceTick();
  EXPECT_EQ(fake.execEvents->changes(), (std::vector<bool>{true, false}));
}

TEST_F(ExecEventsTest, ExpiredBlockWhoseCleanupFailsStopsTheReportsToo) {
  startBlock({}, {BlockScenario::notes()});
  // The state file can't be removed, so the block is still held after its deadline, yet the
  // reports must end.
  fake.files->failOn(test::FaultyFileSystem::Operation::remove, fake.stateFile());
  fake.advance(61);
  lifecycle.maintenanceTick();
  ASSERT_TRUE(lifecycle.state().has_value());
  EXPECT_EQ(fake.execEvents->changes(), (std::vector<bool>{true, false}));
}

TEST_F(ExecEventsTest, RecoveryOfABlockWithApplicationsSubscribes) {
  // Writes the record straight to the store, with no addresses and no token, so the subscription
  // can come only from the recovery.
  scenario.store(BlockState{scenario.commitment({}, {BlockScenario::notes()}, 60),
                            BlockScenario::kOwner,
                            {},
                            std::nullopt,
                            TestPlatform::kBoot});
  lifecycle.recoverBlock();
  EXPECT_EQ(fake.execEvents->changes(), std::vector<bool>{true});
}

TEST_F(ExecEventsTest, AStartedProcessTakesTheScansSteps) {
  EXPECT_TRUE(signalsToANewProcessOf(BlockScenario::kOwner).empty()) << "no block";

  startBlock({}, {BlockScenario::notes()});
  ASSERT_TRUE(lifecycle.state().has_value());
  EXPECT_EQ(signalsToANewProcessOf(BlockScenario::kOwner),
            std::vector<int>{platform::kTerminateSignal});

  // The same instance again: the request stands, SIGKILL only from 2.0 s on.
  fake.processes->clearSignals();
  // `startSeconds` isn't raised here, so pid and start time both match the process that has
  // already been asked to quit.
  fake.processes->add(kStartedPid, FakeProcess{.uid = BlockScenario::kOwner,
                                               .ruid = BlockScenario::kOwner,
                                               .seconds = startSeconds,
                                               .path = kNotesExecutable});
  lifecycle.checkStartedProcess(kStartedPid);
  EXPECT_TRUE(fake.processes->signals().empty());
  fake.advance(2);
  lifecycle.checkStartedProcess(kStartedPid);
  ASSERT_EQ(fake.processes->signals().size(), 1u);
  EXPECT_EQ(fake.processes->signals()[0].signal, platform::kKillSignal);

  EXPECT_TRUE(signalsToANewProcessOf(BlockScenario::kOtherUser).empty()) << "another user";

  // This is 62 seconds into a 60-second block and no tick has run, so the check must look at the
  // deadline itself.
  fake.advance(60);
  EXPECT_TRUE(signalsToANewProcessOf(BlockScenario::kOwner).empty()) << "past the deadline";
}

}  // namespace
}  // namespace kolvex
