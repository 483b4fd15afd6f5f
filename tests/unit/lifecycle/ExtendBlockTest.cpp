#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <sstream>
#include <string>

#include "enforcement/PacketFilter.hpp"
#include "lifecycle/BlockLifecycle.hpp"
#include "support/BlockScenario.hpp"
#include "support/BlockScenarioTest.hpp"

namespace kolvex {
namespace {

using test::BlockScenario;
using test::FaultyFileSystem;
using test::TestPlatform;
using Op = FaultyFileSystem::Operation;

constexpr std::uint32_t kOwner = BlockScenario::kOwner;
constexpr const char* kPartial =
    "A partial block needs cleanup. Keep Kolvex's background helper enabled until its deadline.";

FocusApplication editor() {
  return FocusApplication{"com.example.editor", "Editor", "/Applications/Editor.app"};
}

// A running block of an hour from 07:06:40 UTC (it ends at 08:06): example.com and Notes.
class ExtendBlockTest : public test::BlockScenarioTest {
 protected:
  void SetUp() override {
    test::BlockScenarioTest::SetUp();
    if (IsSkipped()) return;
    fake.bundles->addApp("/Applications/Editor.app", "com.example.editor", "Editor");
    running = scenario.commitment();
    ASSERT_TRUE(send(&BlockLifecycle::startBlock, running).data.has_value());
    before = *lifecycle.state();
    fake.tools->clearRuns();
  }

  BlockReply send(BlockReply (BlockLifecycle::*request)(std::string_view, std::uint64_t,
                                                        std::uint32_t),
                  const FocusCommitment& commitment, std::uint32_t caller = kOwner) {
    const std::string payload = encodeCommitment(commitment);
    return (lifecycle.*request)(payload, payload.size(), caller);
  }
  BlockReply extend(const FocusCommitment& commitment, std::uint32_t caller = kOwner) {
    return send(&BlockLifecycle::extendBlock, commitment, caller);
  }

  // The running block with more websites, applications or time.
  FocusCommitment grown(std::vector<std::string> domains, std::vector<FocusApplication> apps,
                        double moreSeconds = 0) const {
    FocusCommitment commitment = running;
    commitment.domains = std::move(domains);
    commitment.applications = std::move(apps);
    commitment.until += moreSeconds;
    return commitment;
  }

  std::vector<std::string> anchorRules() { return fake.packetFilter->anchors[kAnchorName]; }

  BlockLifecycle lifecycle{fake.platform()};
  FocusCommitment running;
  BlockState before;
};

TEST_F(ExtendBlockTest, NewWebsitesAndAppsAreBlockedAtOnceUnderTheSameReference) {
  const FocusCommitment bigger =
      grown({"example.com", "example.org"}, {BlockScenario::notes(), editor()});
  fake.processes->add(3200,
                      test::FakeProcess{.uid = kOwner,
                                        .ruid = kOwner,
                                        .seconds = 60,
                                        .path = "/Applications/Editor.app/Contents/MacOS/Editor"});
  const BlockReply reply = extend(bigger);

  ASSERT_EQ(reply.message, std::nullopt);
  ASSERT_TRUE(reply.data.has_value());
  EXPECT_EQ(decodeCommitment(*reply.data)->domains, bigger.domains);
  EXPECT_NE(fake.hostsText().find("example.org"), std::string::npos);
  EXPECT_EQ(anchorRules(),
            (std::vector<std::string>{"2606:2800:220:1::1", "93.184.216.34", "93.184.216.35"}));
  // The enable reference of the start is kept, and no other is taken.
  EXPECT_EQ(lifecycle.state()->token, before.token);
  EXPECT_FALSE(fake.tools->ran(fake.paths.pfctl, {"-E"}));
  EXPECT_EQ(fake.packetFilter->references, std::set<std::string>{*before.token});
  // The new app is asked to quit in this same request.
  bool editorSignalled = false;
  for (const auto& signal : fake.processes->signals()) editorSignalled |= signal.pid == 3200;
  EXPECT_TRUE(editorSignalled);
  EXPECT_EQ(scenario.storedState(), lifecycle.state());
  EXPECT_EQ(scenario.storedState()->commitment, bigger);
}

TEST_F(ExtendBlockTest, MoreTimeMovesTheEndAndTheLength) {
  const BlockReply reply = extend(grown(running.domains, running.applications, 1800));
  ASSERT_TRUE(reply.data.has_value()) << reply.message.value_or("");
  EXPECT_EQ(decodeCommitment(*reply.data)->until, running.until + 1800);
  EXPECT_EQ(lifecycle.state()->timing->length, 5400);
  // The length counts, not the wall clock.
  fake.moveWallClock(-3 * 3600);
  fake.advance(5399);
  lifecycle.maintenanceTick();
  EXPECT_TRUE(lifecycle.blockInForce());
  fake.advance(1);
  lifecycle.maintenanceTick();
  EXPECT_FALSE(lifecycle.state().has_value());
}

TEST_F(ExtendBlockTest, WebsitesAddedToABlockOfAppsAloneTakeTheirFirstReference) {
  // A fresh block of Notes alone in place of the fixture's.
  fake.advance(3600);
  lifecycle.maintenanceTick();
  running = scenario.commitment({}, {BlockScenario::notes()});
  ASSERT_TRUE(send(&BlockLifecycle::startBlock, running).data.has_value());
  ASSERT_FALSE(lifecycle.state()->token.has_value());

  const BlockReply reply = extend(grown({"example.org"}, running.applications));
  ASSERT_TRUE(reply.data.has_value()) << reply.message.value_or("");
  EXPECT_TRUE(lifecycle.state()->token.has_value());
  EXPECT_EQ(anchorRules(), std::vector<std::string>{"93.184.216.35"});
  EXPECT_EQ(scenario.storedState()->token, lifecycle.state()->token);
}

struct RefusalCase {
  const char* name;
  std::function<FocusCommitment(const FocusCommitment&)> change;
  std::uint32_t caller;
  std::string message;
  friend void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }
};

class ExtendRefusal : public ExtendBlockTest, public testing::WithParamInterface<RefusalCase> {};

TEST_P(ExtendRefusal, ChangesNothingAndSaysWhy) {
  const RefusalCase& c = GetParam();
  const std::string hosts = fake.hostsText();
  const BlockReply reply = extend(c.change(running), c.caller);
  EXPECT_EQ(reply, (BlockReply{std::nullopt, c.message}));
  EXPECT_EQ(lifecycle.state(), before);
  EXPECT_EQ(scenario.storedState(), before);
  EXPECT_EQ(fake.hostsText(), hosts);
  EXPECT_TRUE(fake.tools->runs().empty());
}

FocusCommitment withDomains(FocusCommitment c, std::vector<std::string> domains) {
  c.domains = std::move(domains);
  return c;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ExtendRefusal,
    testing::Values(
        RefusalCase{"websiteMissing",
                    [](FocusCommitment c) { return withDomains(c, {"example.org"}); }, kOwner,
                    "A running block can only grow: \u201Cexample.com\u201D is missing."},
        RefusalCase{"appMissing",
                    [](FocusCommitment c) {
                      c.applications = {editor()};
                      return c;
                    },
                    kOwner, "A running block can only grow: \u201CNotes\u201D is missing."},
        RefusalCase{"earlierEnd",
                    [](FocusCommitment c) {
                      c.until -= 20 * 60;
                      return c;
                    },
                    kOwner,
                    "A running block can only grow: the new end, 07:46, is earlier than 08:06."},
        RefusalCase{"beyondTenHours",
                    [](FocusCommitment c) {
                      c.until += 9 * 3600 + 1;
                      return c;
                    },
                    kOwner, "Choose a valid blocklist and a timer of at most 10 hours."},
        RefusalCase{"notNormalForm",
                    [](FocusCommitment c) {
                      return withDomains(c, {"example.org", "example.com"});
                    },
                    kOwner, "Choose a valid blocklist and a timer of at most 10 hours."},
        RefusalCase{"anotherUser",
                    [](FocusCommitment c) {
                      return withDomains(c, {"example.com", "example.org"});
                    },
                    BlockScenario::kOtherUser,
                    "Tarnlock is already running on this computer until 08:06."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ExtendBlockTest, APendingProblemOrNoBlockIsToldAsAStartWouldBe) {
  fake.advance(3600);
  lifecycle.maintenanceTick();
  EXPECT_EQ(extend(grown({"example.com"}, {})).message,
            "No block is running on this computer; start one instead.");
}

// A failure after the first save puts the running block back as it was.
struct FaultCase {
  const char* name;
  std::function<void(TestPlatform&)> arrange;
  friend void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.name; }
};

class ExtendRollBack : public ExtendBlockTest, public testing::WithParamInterface<FaultCase> {};

TEST_P(ExtendRollBack, PutsTheRunningBlockBack) {
  GetParam().arrange(fake);
  const BlockReply reply = extend(grown({"example.com", "example.org"}, running.applications));
  EXPECT_FALSE(reply.data.has_value());
  EXPECT_TRUE(reply.message.has_value());
  EXPECT_EQ(lifecycle.state(), before);
  EXPECT_EQ(scenario.storedState(), before);
  EXPECT_EQ(fake.hostsText().find("example.org"), std::string::npos) << fake.hostsText();
  EXPECT_EQ(anchorRules(), (std::vector<std::string>{"2606:2800:220:1::1", "93.184.216.34"}));
  EXPECT_EQ(fake.packetFilter->references, std::set<std::string>{*before.token});
  EXPECT_EQ(lifecycle.recoveryError(), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ExtendRollBack,
    testing::Values(
        FaultCase{"firstSave",
                  [](TestPlatform& fake) {
                    fake.files->failOn(Op::replaceAtomically, fake.stateFile());
                  }},
        FaultCase{"hostsFile",
                  [](TestPlatform& fake) { fake.files->failOn(Op::rename, fake.hostsFile()); }},
        FaultCase{"anchorRules",
                  [](TestPlatform& fake) {
                    // The first load fails, the one of the roll-back goes through.
                    int loads = 0;
                    fake.tools->on(
                        fake.paths.pfctl, {"-a", kAnchorName, "-f", "-"},
                        [&fake, loads](const platform::ToolRequest& request) mutable {
                          if (loads++ == 0)
                            return Result<platform::ToolExit>(platform::ToolExit{1, false, ""});
                          fake.packetFilter->anchors[kAnchorName].clear();
                          std::istringstream lines(request.input.value_or(""));
                          for (std::string line; std::getline(lines, line);)
                            fake.packetFilter->anchors[kAnchorName].push_back(
                                line.substr(line.rfind(' ') + 1));
                          return Result<platform::ToolExit>(platform::ToolExit{});
                        });
                  }}),
    [](const auto& info) { return std::string(info.param.name); });

// When the roll-back fails too, the grown block stays, which blocks more and never less: here
// the filter's rules cannot be loaded, nor the hosts file written back.
TEST_F(ExtendBlockTest, AFailedRollBackKeepsTheGrownBlockWithAPendingProblem) {
  fake.tools->failRun(fake.paths.pfctl, {"-a", kAnchorName, "-f", "-"});
  fake.files->failOn(Op::rename, fake.hostsFile(), FaultyFileSystem::injectedError(), 1);
  const FocusCommitment bigger = grown({"example.com", "example.org"}, running.applications);
  const BlockReply reply = extend(bigger);
  ASSERT_TRUE(reply.data.has_value());
  EXPECT_EQ(decodeCommitment(*reply.data)->domains, bigger.domains);
  EXPECT_EQ(lifecycle.state()->commitment, bigger);
  EXPECT_EQ(scenario.storedState()->commitment, bigger);
  EXPECT_EQ(lifecycle.recoveryError(), kPartial);
}

// The second save fails, and so does the save of the roll-back: the file holds the grown block
// of the first save, and so does the memory.
TEST_F(ExtendBlockTest, ASecondSaveThatKeepsFailingLeavesTheGrownBlockAsStored) {
  fake.files->failOn(Op::replaceAtomically, fake.stateFile(), FaultyFileSystem::injectedError(), 1);
  const FocusCommitment bigger = grown({"example.com", "example.org"}, running.applications);
  const BlockReply reply = extend(bigger);
  EXPECT_EQ(reply.message, FaultyFileSystem::injectedError().message);
  EXPECT_EQ(lifecycle.state()->commitment, bigger);
  EXPECT_EQ(scenario.storedState()->commitment, bigger);
  EXPECT_EQ(lifecycle.recoveryError(), kPartial);
}

}  // namespace
}  // namespace kolvex
