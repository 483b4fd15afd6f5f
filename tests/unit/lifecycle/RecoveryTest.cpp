#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>

#include "enforcement/HostsSection.hpp"
#include "lifecycle/BlockLifecycle.hpp"
#include "support/BlockScenario.hpp"

namespace kolvex {
namespace {

using test::BlockScenario;
using test::FaultyFileSystem;
using test::TestPlatform;
using Op = FaultyFileSystem::Operation;

// Differs from 1000, the token the fake filter hands out, so a test can tell the old token from a
// newly obtained one.
constexpr const char* kOldToken = "77";
// Just has to differ from kBoot, so that the stored record counts as one of an earlier boot.
constexpr std::int64_t kRebooted = TestPlatform::kBoot + 3600;
constexpr const char* kRetry =
    "Tarnlock is retrying expired block cleanup. Keep the background helper enabled.";

// The record an earlier process left: a block with websites and an application, applied in
// this boot with token 77, its hosts section in place.
BlockState storedBlock(const BlockScenario& scenario, double secondsAhead) {
  // Filled by position: commitment, owner, addresses, token, boot.
  return BlockState{scenario.commitment({"example.com"}, {BlockScenario::notes()}, secondsAhead),
                    BlockScenario::kOwner,
                    {"93.184.216.34"},
                    kOldToken,
                    TestPlatform::kBoot};
}

// What must hold after one recovery. Memory and file are described separately because a failed
// save can leave them different.
struct Expected {
  bool state;                          // a block is held afterwards
  std::optional<std::string> token;    // ...with this token
  std::optional<std::string> problem;  // recoveryError
  std::optional<std::string> logLine;  // the one system log line
  // True as soon as the command to release token 77 was run, even if that command failed.
  bool oldTokenGivenBack;
  bool hostsBlocked;
  std::optional<BlockState> file;  // what state.json holds (nothing: no file)
};

// Both parts are functions because the platform and the scenario exist only once the test runs,
// while the table is built before that. Each row gets its own pair of them.
struct RecoveryCase {
  const char* name;
  std::function<void(TestPlatform&, const BlockScenario&)> arrange;
  std::function<Expected(const BlockScenario&)> expected;
  friend void PrintTo(const RecoveryCase& c, std::ostream* out) { *out << c.name; }
};

class Recovery : public testing::TestWithParam<RecoveryCase> {
 protected:
  TestPlatform fake{TestPlatform::Files::memory};
  BlockScenario scenario{fake};
};

TEST_P(Recovery, EndsInTheStateOfItsTransition) {
  const RecoveryCase& c = GetParam();
  // The lifecycle is created after this, as in a new process that finds everything already on
  // disk.
  c.arrange(fake, scenario);
  BlockLifecycle lifecycle(fake.platform());

  lifecycle.recoverBlock();

  const Expected expected = c.expected(scenario);
  EXPECT_EQ(lifecycle.state().has_value(), expected.state);
  if (lifecycle.state()) {
    EXPECT_EQ(lifecycle.state()->token, expected.token);
    // A block that is held always has the current boot time, also when the record came from an
    // earlier boot.
    EXPECT_EQ(lifecycle.state()->boot, fake.boot->load());
  }
  EXPECT_EQ(lifecycle.recoveryError(), expected.problem);
  // Compares the whole log, so a line that wasn't expected fails the row as well.
  EXPECT_EQ(fake.log->lines(),
            expected.logLine ? std::vector{*expected.logLine} : std::vector<std::string>{});
  EXPECT_EQ(fake.tools->ran(fake.paths.pfctl, {"-X", kOldToken}), expected.oldTokenGivenBack);
  EXPECT_EQ(scenario.hostsBlocked(), expected.hostsBlocked) << fake.hostsText();
  EXPECT_EQ(scenario.storedState(), expected.file);
}

// Stores the block as the earlier process left it, hosts section included.
std::function<void(TestPlatform&, const BlockScenario&)> stored(
    double secondsAhead, std::function<void(TestPlatform&)> then = [](TestPlatform&) {}) {
  // Captures by value, because the returned function is kept in the table and runs long after this
  // call has ended.
  return [secondsAhead, then](TestPlatform& fake, const BlockScenario& scenario) {
    const BlockState state = storedBlock(scenario, secondsAhead);
    scenario.store(state);
    // Writes the section with the same function the program uses, so recovery meets a genuine one.
    ASSERT_TRUE(updateHostsFile(fake.platform(), state.commitment.domains).has_value());
    // Forgets tool runs made while arranging, so the checks see only those of the recovery.
    fake.tools->clearRuns();
    // Comes last, so an injected failure or a changed boot time affects the recovery and not the
    // arranging above.
    then(fake);
  };
}

// The record as re-applied: no old token, the current boot, and the new token when obtained.
BlockState reapplied(const BlockScenario& scenario, std::int64_t boot,
                     std::optional<std::string> token) {
  // Takes a deadline 3600 seconds ahead, so it suits only rows that store their block with the
  // same value.
  BlockState state = storedBlock(scenario, 3600);
  state.boot = boot;
  state.token = std::move(token);
  return state;
}

// The same description reaches the user with this prefix and the system log with the one below.
// Rows build both from one string.
std::string attention(const std::string& description) {
  return "Tarnlock needs attention: " + description;
}
std::string logged(const std::string& description) {
  return "Kolvex blocker recovery: " + description;
}

const std::string kUnsafe = "The blocker's state directory has unsafe permissions.";
const std::string kPfctlFailed = "A system network rule couldn't be applied (pfctl, 1).";

INSTANTIATE_TEST_SUITE_P(
    Table, Recovery,
    testing::Values(
        RecoveryCase{
            "noFile", [](TestPlatform&, const BlockScenario&) {},
            [](const auto&) { return Expected{false, {}, {}, {}, false, false, std::nullopt}; }},
        RecoveryCase{
            "unsafeDirectory",
            stored(3600,
                   [](TestPlatform& fake) { fake.setFileMode(fake.paths.stateDirectory, 0750); }),
            [](const auto& s) {
              return Expected{false, {},   attention(kUnsafe),  logged(kUnsafe),
                              false, true, storedBlock(s, 3600)};
            }},
        RecoveryCase{"undecodableFile",
                     [](TestPlatform& fake, const BlockScenario& scenario) {
                       scenario.store(BlockState{});
                       fake.writeText(fake.stateFile(), "{\"owner\":");
                     },
                     [](const auto&) {
                       const std::string reason = decodeBlockState("{\"owner\":").error().message;
                       return Expected{false, {},    attention(reason), logged(reason),
                                       false, false, std::nullopt};
                     }},
        RecoveryCase{
            "expiredCleanedUp", stored(0),
            [](const auto&) { return Expected{false, {}, {}, {}, true, false, std::nullopt}; }},
        RecoveryCase{
            "expiredAfterRebootCleanedUp",
            stored(-60, [](TestPlatform& fake) { fake.boot->store(kRebooted); }),
            [](const auto&) { return Expected{false, {}, {}, {}, false, false, std::nullopt}; }},
        RecoveryCase{
            "expiredCleanupFails",
            stored(-60,
                   [](TestPlatform& fake) {
                     fake.tools->failRun(fake.paths.pfctl,
                                         {"-a", "com.apple/kolvex-tarnlock", "-F", "rules"});
                   }),
            [](const auto& s) {
              return Expected{true, kOldToken, kRetry, {}, true, false, storedBlock(s, -60)};
            }},
        RecoveryCase{
            "reappliedSameBoot", stored(3600),
            [](const auto& s) {
              return Expected{
                  true, "1000", {}, {}, true, true, reapplied(s, TestPlatform::kBoot, "1000")};
            }},
        RecoveryCase{
            "reappliedOldTokenRefused",
            stored(3600,
                   [](TestPlatform& fake) {
                     fake.tools->failRun(fake.paths.pfctl, {"-X", kOldToken});
                   }),
            [](const auto& s) {
              return Expected{
                  true, "1000", {}, {}, true, true, reapplied(s, TestPlatform::kBoot, "1000")};
            }},
        RecoveryCase{"reappliedAfterReboot",
                     stored(3600, [](TestPlatform& fake) { fake.boot->store(kRebooted); }),
                     [](const auto& s) {
                       return Expected{
                           true, "1000", {}, {}, false, true, reapplied(s, kRebooted, "1000")};
                     }},
        RecoveryCase{"bootUnknownBothTimes",
                     [](TestPlatform& fake, const BlockScenario& scenario) {
                       BlockState state = storedBlock(scenario, 3600);
                       state.boot = 0;
                       scenario.store(state);
                       fake.boot->store(0);
                     },
                     [](const auto& s) {
                       return Expected{true, "1000", {}, {}, true, true, reapplied(s, 0, "1000")};
                     }},
        RecoveryCase{"firstSaveFails",
                     stored(3600,
                            [](TestPlatform& fake) {
                              fake.files->failOn(Op::replaceAtomically, fake.stateFile());
                            }),
                     [](const auto& s) {
                       return Expected{
                           true, {},   attention("injected failure"), logged("injected failure"),
                           true, true, storedBlock(s, 3600)};
                     }},
        RecoveryCase{
            "hostsFails",
            stored(3600,
                   [](TestPlatform& fake) { fake.files->failOn(Op::readFile, fake.hostsFile()); }),
            [](const auto& s) {
              return Expected{true,
                              {},
                              attention("injected failure"),
                              logged("injected failure"),
                              true,
                              true,
                              reapplied(s, TestPlatform::kBoot, std::nullopt)};
            }},
        RecoveryCase{
            "filterFails",
            stored(3600, [](TestPlatform& fake) { fake.tools->failRun(fake.paths.pfctl, {"-E"}); }),
            [](const auto& s) {
              return Expected{true,
                              {},
                              attention(kPfctlFailed),
                              logged(kPfctlFailed),
                              true,
                              true,
                              reapplied(s, TestPlatform::kBoot, std::nullopt)};
            }},
        RecoveryCase{"secondSaveFails",
                     stored(3600,
                            [](TestPlatform& fake) {
                              fake.files->failOn(Op::replaceAtomicallyAfterRename, fake.stateFile(),
                                                 FaultyFileSystem::injectedError(), 1);
                            }),
                     [](const auto& s) {
                       // The file keeps the record of the first save; memory has the new token.
                       return Expected{true,
                                       "1000",
                                       attention("injected failure"),
                                       logged("injected failure"),
                                       true,
                                       true,
                                       reapplied(s, TestPlatform::kBoot, "1000")};
                     }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RecoveryStory, BlockWithoutWebsitesNeverTouchesTheNetwork) {
  TestPlatform fake{TestPlatform::Files::memory};
  BlockScenario scenario(fake);
  BlockState state = storedBlock(scenario, 3600);
  state.commitment.domains.clear();
  state.addresses.clear();
  state.token.reset();
  state.boot = 5;
  scenario.store(state);
  BlockLifecycle lifecycle(fake.platform());

  lifecycle.recoverBlock();
  EXPECT_TRUE(fake.tools->runs().empty());
  state.boot = TestPlatform::kBoot;
  EXPECT_EQ(lifecycle.state(), state);
  EXPECT_EQ(scenario.storedState(), state);

  fake.advance(3600);
  lifecycle.maintenanceTick();
  EXPECT_FALSE(lifecycle.state().has_value());
  EXPECT_FALSE(fake.fileExists(fake.stateFile()));
  EXPECT_TRUE(fake.tools->runs().empty());
  EXPECT_EQ(fake.hostsText(), TestPlatform::kHostsText);
}

TEST(RecoveryStory, ReappliesTheStoredAddressesWithoutResolving) {
  TestPlatform fake{TestPlatform::Files::memory};
  BlockScenario scenario(fake);
  scenario.store(storedBlock(scenario, 3600));
  bool resolved = false;
  fake.resolver->onLookup([&](const std::string&) { resolved = true; });
  BlockLifecycle lifecycle(fake.platform());

  lifecycle.recoverBlock();
  EXPECT_FALSE(resolved);
  const auto loads = fake.tools->runs();
  const auto anchorLoad = std::find_if(loads.begin(), loads.end(), [](const test::ToolRun& run) {
    return run.arguments == std::vector<std::string>{"-a", "com.apple/kolvex-tarnlock", "-f", "-"};
  });
  ASSERT_NE(anchorLoad, loads.end());
  EXPECT_EQ(anchorLoad->input, "block return out quick to 93.184.216.34\n");
}

}  // namespace
}  // namespace kolvex
