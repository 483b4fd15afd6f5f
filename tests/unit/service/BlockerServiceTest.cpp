#include "service/BlockerService.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "lifecycle/BlockReply.hpp"
#include "protocol/StartNote.hpp"
#include "support/BlockScenario.hpp"
#include "support/BlockScenarioTest.hpp"
#include "support/DesktopFixture.hpp"
#include "support/FakeExecGate.hpp"
#include "support/ManualClock.hpp"

namespace kolvex {
namespace {

using namespace std::chrono_literals;
using test::BlockScenario;
using test::TestPlatform;

constexpr std::uint32_t kOwner = BlockScenario::kOwner;

// A reply callback that hands the answer to the test thread and counts its calls.
class AwaitedReply {
 public:
  Reply callback() {
    // The callback holds a pointer to this object, which must therefore outlive the reply.
    return [this](std::optional<std::string> data, std::optional<std::string> message) {
      // Only the first call may set the promise, since a second set_value would throw; later calls
      // are still counted so a test can detect them.
      if (calls_.fetch_add(1) == 0)
        promise_.set_value(BlockReply{std::move(data), std::move(message)});
    };
  }
  // Usable once per object, because taking the value leaves the future empty.
  BlockReply get() {
    EXPECT_EQ(future_.wait_for(10s), std::future_status::ready);
    return future_.get();
  }
  int calls() const { return calls_.load(); }

 private:
  std::promise<BlockReply> promise_;
  // Initialised from promise_, which must stay declared above it.
  std::future<BlockReply> future_ = promise_.get_future();
  std::atomic<int> calls_{0};
};

RequestPayload payloadOf(const FocusCommitment& commitment) {
  std::string bytes = encodeCommitment(commitment);
  // The size is read before the bytes are moved away.
  const std::uint64_t size = bytes.size();
  return RequestPayload{std::move(bytes), size};
}

// The service's timer runs on a clock the test moves: a tick comes when the test moves the clock
// past it, and everything the move makes due has run when advance() returns.
class BlockerServiceTest : public test::BlockScenarioTest {
 protected:
  BlockerServiceTest() : BlockScenarioTest(TestPlatform::Files::memory) {
    fake.loopClock = &steady;
  }

  test::ManualClock steady;
};

TEST_F(BlockerServiceTest, AdmitsOrdinaryUsersOnlyAndAnswersItsVersion) {
  BlockerService service(fake.platform());
  // User id 0 is root, which is turned away.
  EXPECT_FALSE(service.shouldAcceptConnection(0));
  EXPECT_TRUE(service.shouldAcceptConnection(kOwner));
  EXPECT_EQ(service.blockerVersion(), 2);
}

TEST_F(BlockerServiceTest, RecoveryRunsBeforeTheFirstRequest) {
  const BlockState stored{scenario.commitment({}, {BlockScenario::notes()}),
                          kOwner,
                          {},
                          std::nullopt,
                          TestPlatform::kBoot};
  // The state must be on disk before the service is constructed, as this test sends no start
  // request and the status can only come from recovery.
  scenario.store(stored);
  BlockerService service(fake.platform());
  AwaitedReply status;
  service.blockStatus(kOwner, status.callback());
  EXPECT_EQ(status.get(), (BlockReply{encodeCommitment(stored.commitment), std::nullopt}));
}

TEST_F(BlockerServiceTest, StartsSubmittedTogetherRunOneAfterTheOther) {
  // Resolution is slow; a second start running alongside would resolve its own website.
  // Real time: only a slow first start gives a second one running alongside its chance.
  std::atomic<bool> secondResolved{false};
  fake.resolver->onLookup([&](const std::string& host) {
    if (host.find("example.org") != std::string::npos) secondResolved = true;
    std::this_thread::sleep_for(20ms);
  });
  BlockerService service(fake.platform());
  const FocusCommitment first = scenario.commitment({"example.com"}, {});
  AwaitedReply firstReply;
  AwaitedReply secondReply;
  // Both starts come from one thread, which fixes their order. The join shows only that they were
  // submitted; the answers are awaited afterwards.
  std::thread other([&] {
    service.startBlock(payloadOf(first), kOwner, firstReply.callback());
    service.startBlock(payloadOf(scenario.commitment({"example.org"}, {})),
                       BlockScenario::kOtherUser, secondReply.callback());
  });
  other.join();

  EXPECT_EQ(firstReply.get(), (BlockReply{encodeCommitment(first), std::nullopt}));
  // Deadline 08:06:40 UTC.
  EXPECT_EQ(
      secondReply.get(),
      (BlockReply{std::nullopt, "Tarnlock is already running on this computer until 08:06."}));
  // The refused start must stop before it looks up its own website.
  EXPECT_FALSE(secondResolved);
  EXPECT_EQ(firstReply.calls(), 1);
  EXPECT_EQ(secondReply.calls(), 1);
}

TEST_F(BlockerServiceTest, StatusWaitsForTheStartBeforeIt) {
  // Real time: a slow start is what a status overtaking it would need.
  fake.resolver->onLookup([](const std::string&) { std::this_thread::sleep_for(50ms); });
  BlockerService service(fake.platform());
  const FocusCommitment commitment = scenario.commitment({"example.com"}, {});
  AwaitedReply start;
  AwaitedReply status;
  service.startBlock(payloadOf(commitment), kOwner, start.callback());
  service.blockStatus(kOwner, status.callback());
  EXPECT_EQ(status.get(), (BlockReply{encodeCommitment(commitment), std::nullopt}));
  EXPECT_EQ(start.get().message, std::nullopt);
}

TEST_F(BlockerServiceTest, TimerEndsAnExpiredBlockWithoutAnyRequest) {
  BlockerService service(fake.platform());
  AwaitedReply start;
  service.startBlock(payloadOf(scenario.commitment({"example.com"}, {}, 5)), kOwner,
                     start.callback());
  ASSERT_EQ(start.get().message, std::nullopt);
  fake.advance(5);
  steady.advance(1s);
  const std::vector<std::string> flush{"-a", "com.apple/kolvex-tarnlock", "-F", "rules"};
  EXPECT_TRUE(!fake.fileExists(fake.stateFile()));
  EXPECT_TRUE(fake.tools->ran(fake.paths.pfctl, flush));
  EXPECT_FALSE(scenario.hostsBlocked());
}

// A change of the hosts file reported on the watch's thread is dealt with on the queue: the
// section is back without waiting for a tick's own look.
TEST_F(BlockerServiceTest, AReportedHostsRewriteIsUndoneOnTheQueue) {
  BlockerService service(fake.platform());
  AwaitedReply start;
  service.startBlock(payloadOf(scenario.commitment({"example.com"}, {}, 3600)), kOwner,
                     start.callback());
  ASSERT_EQ(start.get().message, std::nullopt);
  const std::string blocked = fake.hostsText();
  steady.advance(1s);
  ASSERT_TRUE(!fake.fileWatch->watched().empty());
  fake.writeText(fake.hostsFile(), TestPlatform::kHostsText);
  fake.fileWatch->report(fake.hostsFile());
  steady.settle();
  EXPECT_TRUE(fake.hostsText() == blocked);
}

// The gate gets the block's programs when it starts, nothing from the deadline on, and no
// repeats from the ticks between; the client hears the gate's state. A clean-up that fails at
// the deadline keeps the block stored, yet its programs may run from that moment.
TEST_F(BlockerServiceTest, TheExecGateFollowsTheBlocksPrograms) {
  // The desktop entries and programs are real files, whose checks want them owned by root.
  if (!BlockScenario::runningAsRoot()) GTEST_SKIP() << "the desktop entries on disk need root";
  EXPECT_EQ(BlockerService(fake.platform()).execDenialState(),
            platform::ExecDenialState::unavailable);
  test::DesktopFixture tree;
  struct stat game {};
  ASSERT_EQ(::stat(tree.game().c_str(), &game), 0);
  const FocusApplication application{
      "org.example.Game", "Game",
      (tree.systemApplications() / "org.example.Game.desktop").string()};

  for (const bool cleanUpFails : {false, true}) {
    SCOPED_TRACE(cleanUpFails ? "the clean-up fails" : "the clean-up succeeds");
    TestPlatform platform{TestPlatform::Files::memory};
    platform.loopClock = &steady;
    const BlockScenario blocks{platform};
    platform.desktopEntries = platform::makeLinuxDesktopEntryReader(tree.locations());
    auto gate = std::make_shared<test::FakeExecGate>();
    platform.execGate = gate;
    if (cleanUpFails) {
      platform.files->failOn(test::FaultyFileSystem::Operation::remove, platform.stateFile());
    }
    BlockerService service(platform.platform());
    EXPECT_EQ(service.execDenialState(), platform::ExecDenialState::notInForce);
    gate->setState(platform::ExecDenialState::inForce);
    EXPECT_EQ(service.execDenialState(), platform::ExecDenialState::inForce);

    AwaitedReply start;
    service.startBlock(payloadOf(blocks.commitment({}, {application}, 3)), kOwner,
                       start.callback());
    ASSERT_EQ(start.get().message, std::nullopt);
    auto snapshots = gate->snapshots();
    ASSERT_EQ(snapshots.size(), 1u);
    ASSERT_NE(snapshots[0], nullptr);
    EXPECT_EQ(snapshots[0]->owner, kOwner);
    EXPECT_TRUE(snapshots[0]->files.contains({game.st_dev, game.st_ino}));

    steady.advance(1200ms);  // at least one tick with the block unchanged
    AwaitedReply status;
    service.blockStatus(kOwner, status.callback());
    status.get();
    EXPECT_EQ(gate->snapshots().size(), 1u);
    platform.advance(3);
    steady.advance(1s);
    EXPECT_TRUE(gate->snapshots().size() == 2);
    EXPECT_EQ(gate->snapshots().back(), nullptr);
    EXPECT_EQ(platform.fileExists(platform.stateFile()), cleanUpFails);
  }
}

// Two apps ship byte-identical launchers: blocking one keeps only its own file closed, and the
// start says so beside the block it started.
TEST_F(BlockerServiceTest, StartSaysWhichAppsAreKnownByTheirFileAlone) {
  // The desktop entries and programs are real files, whose checks want them owned by root.
  if (!BlockScenario::runningAsRoot()) GTEST_SKIP() << "the desktop entries on disk need root";
  test::DesktopFixture tree;
  const auto alpha = tree.dir / "opt" / "alpha" / "launcher";
  test::DesktopFixture::sleepProgram(alpha, "shared launcher");
  std::filesystem::create_directories(tree.dir / "opt" / "beta");
  std::filesystem::copy_file(alpha, tree.dir / "opt" / "beta" / "launcher");
  tree.system("alpha.desktop", test::DesktopFixture::entry("Chat Alpha", alpha.string()));
  tree.system("beta.desktop", test::DesktopFixture::entry(
                                  "Notes Beta", (tree.dir / "opt" / "beta" / "launcher").string()));
  fake.desktopEntries = platform::makeLinuxDesktopEntryReader(tree.locations());
  const FocusApplication application{"alpha", "Chat Alpha",
                                     (tree.systemApplications() / "alpha.desktop").string()};
  BlockerService service(fake.platform());
  AwaitedReply start;
  service.startBlock(payloadOf(scenario.commitment({}, {application}, 60)), kOwner,
                     start.callback());
  const BlockReply reply = start.get();
  EXPECT_TRUE(reply.data.has_value());
  EXPECT_EQ(reply.message, fileAloneNote({"Chat Alpha"}));
}

}  // namespace
}  // namespace kolvex
