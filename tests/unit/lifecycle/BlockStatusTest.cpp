#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>

#include "lifecycle/BlockLifecycle.hpp"
#include "support/BlockScenario.hpp"

namespace kolvex {
namespace {

using test::BlockScenario;
using test::TestPlatform;

constexpr std::uint32_t kOwner = BlockScenario::kOwner;
constexpr std::uint32_t kOther = BlockScenario::kOtherUser;
constexpr const char* kOtherUserMessage = "Tarnlock is running for another user on this computer.";
constexpr const char* kRetry =
    "Tarnlock is retrying expired block cleanup. Keep the background helper enabled.";
const std::vector<std::string> kFlush{"-a", "com.apple/kolvex-tarnlock", "-F", "rules"};

class BlockStatusTest : public testing::Test {
 public:
  // Starts a block for kOwner ending `secondsAhead` from now; returns its JSON.
  std::string startBlock(double secondsAhead = 3600) {
    const std::string payload =
        encodeCommitment(scenario.commitment({"example.com"}, {}, secondsAhead));
    const BlockReply reply = lifecycle->startBlock(payload, payload.size(), kOwner);
    EXPECT_EQ(reply.message, std::nullopt);
    return reply.data.value_or("");
  }

  TestPlatform fake{TestPlatform::Files::memory};
  BlockScenario scenario{fake};
  std::unique_ptr<BlockLifecycle> lifecycle = std::make_unique<BlockLifecycle>(fake.platform());
};

struct StatusCase {
  const char* name;
  // Brings the service into the situation; returns the running block's JSON, if any.
  std::function<std::optional<std::string>(BlockStatusTest&, TestPlatform&, BlockLifecycle&)>
      arrange;
  std::uint32_t caller;
  bool data;
  std::optional<std::string> message;
  friend void PrintTo(const StatusCase& c, std::ostream* out) { *out << c.name; }
};

class Status : public BlockStatusTest, public testing::WithParamInterface<StatusCase> {};

TEST_P(Status, AnswersForTheSituation) {
  const StatusCase& c = GetParam();
  const std::optional<std::string> json = c.arrange(*this, fake, *lifecycle);
  EXPECT_EQ(lifecycle->blockStatus(c.caller),
            (BlockReply{c.data ? json : std::nullopt, c.message}));
}

std::optional<std::string> nothing(BlockStatusTest&, TestPlatform&, BlockLifecycle&) {
  return {};
}

std::optional<std::string> unloadable(BlockStatusTest&, TestPlatform& fake,
                                      BlockLifecycle& lifecycle) {
  BlockScenario(fake).store(BlockState{});
  fake.setFileMode(fake.paths.stateDirectory, 0755);
  lifecycle.recoverBlock();
  return {};
}

// A block whose re-application at service start failed at the packet filter.
std::optional<std::string> reapplyFailed(BlockStatusTest&, TestPlatform& fake,
                                         BlockLifecycle& lifecycle) {
  BlockScenario scenario(fake);
  const BlockState state{scenario.commitment({"example.com"}, {}),
                         kOwner,
                         {"93.184.216.34"},
                         "9",
                         TestPlatform::kBoot};
  scenario.store(state);
  fake.tools->failRun(fake.paths.pfctl, {"-E"});
  lifecycle.recoverBlock();
  return encodeCommitment(state.commitment);
}

const std::string kUnloadable =
    "Tarnlock needs attention: The blocker's state directory has unsafe permissions.";
const std::string kReapplyFailed =
    "Tarnlock needs attention: A system network rule couldn't be applied (pfctl, 1).";

std::optional<std::string> running(BlockStatusTest& test, TestPlatform&, BlockLifecycle&) {
  return test.startBlock();
}
std::optional<std::string> expiredCleanupWorks(BlockStatusTest& test, TestPlatform& fake,
                                               BlockLifecycle&) {
  auto json = test.startBlock(60);
  fake.advance(61);
  return json;
}
std::optional<std::string> expiredCleanupFails(BlockStatusTest& test, TestPlatform& fake,
                                               BlockLifecycle&) {
  auto json = test.startBlock(60);
  fake.tools->failRun(fake.paths.pfctl, kFlush);
  fake.advance(61);
  return json;
}

INSTANTIATE_TEST_SUITE_P(
    Table, Status,
    testing::Values(StatusCase{"idle", nothing, kOwner, false, std::nullopt},
                    StatusCase{"stuckOwner", unloadable, kOwner, false, kUnloadable},
                    StatusCase{"stuckAnyone", unloadable, kOther, false, kUnloadable},
                    StatusCase{"owner", running, kOwner, true, std::nullopt},
                    StatusCase{"otherUser", running, kOther, false, kOtherUserMessage},
                    StatusCase{"ownerWithProblem", reapplyFailed, kOwner, true, kReapplyFailed},
                    StatusCase{"otherUserNotToldTheProblem", reapplyFailed, kOther, false,
                               kOtherUserMessage},
                    StatusCase{"rootIsAnotherUser", running, 0, false, kOtherUserMessage},
                    StatusCase{"justExpired", expiredCleanupWorks, kOwner, false, std::nullopt},
                    StatusCase{"expiredCleanupFailing", expiredCleanupFails, kOwner, true, kRetry}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BlockStatusTest, FailingCleanupIsRetriedEveryTickUntilItWorks) {
  const std::string json = startBlock(60);
  fake.tools->failRun(fake.paths.pfctl, kFlush);
  fake.advance(60);

  for (int tick = 1; tick <= 3; ++tick) {
    lifecycle->maintenanceTick();
    EXPECT_EQ(lifecycle->blockStatus(kOwner), (BlockReply{json, kRetry})) << tick;
    fake.advance(1);
  }
  // Each tick and each status request made one whole attempt.
  EXPECT_EQ(std::ranges::count(fake.tools->argumentsOf(fake.paths.pfctl), kFlush), 6);
  EXPECT_TRUE(fake.fileExists(fake.stateFile()));

  fake.tools->answer(fake.paths.pfctl, kFlush, "");
  lifecycle->maintenanceTick();
  EXPECT_EQ(lifecycle->blockStatus(kOwner), (BlockReply{}));
  EXPECT_FALSE(fake.fileExists(fake.stateFile()));
  EXPECT_FALSE(scenario.hostsBlocked());
  EXPECT_EQ(lifecycle->recoveryError(), std::nullopt);
}

// The platform names the machine; a macOS platform would say "this Mac".
TEST_F(BlockStatusTest, MessagesNameTheMachineThePlatformNames) {
  fake.thisMachine = "this Mac";
  lifecycle = std::make_unique<BlockLifecycle>(fake.platform());
  startBlock();

  EXPECT_EQ(lifecycle->blockStatus(kOther).message,
            "Tarnlock is running for another user on this Mac.");
  const std::string payload = encodeCommitment(scenario.commitment({"example.org"}, {}));
  EXPECT_THAT(lifecycle->startBlock(payload, payload.size(), kOwner).message.value_or(""),
              testing::StartsWith("Tarnlock is already running on this Mac until "));
}

}  // namespace
}  // namespace kolvex
