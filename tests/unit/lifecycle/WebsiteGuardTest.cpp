#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "enforcement/HostsSection.hpp"
#include "enforcement/PacketFilter.hpp"
#include "lifecycle/BlockLifecycle.hpp"
#include "support/BlockScenario.hpp"

namespace kolvex {
namespace {

using test::BlockScenario;
using test::TestPlatform;

constexpr const char* kHostsRepaired =
    "Kolvex blocker guard: put back the hosts section, found gone or changed";
constexpr const char* kRulesRepaired =
    "Kolvex blocker guard: put back the packet-filter rules, found gone or changed";
const std::vector<std::string> kLoadAnchor{"-a", kAnchorName, "-f", "-"};

// A block of example.com for an hour, then the guard's work tick by tick on the
// fake clock; reports of the file watch are handed over as the service's queue hands them.
class WebsiteGuardTest : public testing::Test {
 protected:
  void startBlock(double secondsAhead = 3600) {
    const std::string payload =
        encodeCommitment(scenario.commitment({"example.com"}, {}, secondsAhead));
    ASSERT_EQ(lifecycle.startBlock(payload, payload.size(), BlockScenario::kOwner).message,
              std::nullopt);
    blockedText = fake.hostsText();
  }
  void tick(double seconds = 1) {
    fake.advance(seconds);
    lifecycle.maintenanceTick();
  }
  // Someone else writes the hosts file; the watch reports it.
  void rewriteHosts(const std::string& text) {
    fake.writeText(fake.hostsFile(), text);
    lifecycle.watchedFileChanged(fake.hostsFile());
  }
  long logged(const std::string& line) const { return std::ranges::count(fake.log->lines(), line); }
  long runsOf(const std::vector<std::string>& arguments) const {
    return std::ranges::count(fake.tools->argumentsOf(fake.paths.pfctl), arguments);
  }

  TestPlatform fake{TestPlatform::Files::memory};
  BlockScenario scenario{fake};
  BlockLifecycle lifecycle{fake.platform()};
  std::string blockedText;
};

TEST_F(WebsiteGuardTest, WatchesTheHostsFileExactlyWhileWebsitesAreBlocked) {
  startBlock(5);
  tick();
  EXPECT_EQ(fake.fileWatch->watched(), std::set<std::filesystem::path>{fake.hostsFile()});
  tick(4);  // the deadline
  EXPECT_FALSE(lifecycle.state().has_value());
  EXPECT_TRUE(fake.fileWatch->watched().empty());

  // Applications only: nothing of the website half to watch or check.
  const std::string payload = encodeCommitment(scenario.commitment({}, {BlockScenario::notes()}));
  ASSERT_EQ(lifecycle.startBlock(payload, payload.size(), BlockScenario::kOwner).message,
            std::nullopt);
  fake.tools->clearRuns();
  tick();
  EXPECT_TRUE(fake.fileWatch->watched().empty());
  EXPECT_TRUE(fake.tools->argumentsOf(fake.paths.pfctl).empty());
}

struct HostsChange {
  const char* name;
  std::string (*change)(const std::string& blocked);
  bool repaired;
};

class HostsChanges : public WebsiteGuardTest, public testing::WithParamInterface<HostsChange> {};

// What the section must be comes from the stored block alone; every other line the other
// program wrote stays as it wrote it.
TEST_P(HostsChanges, TheSectionIsPutBackAndTheRestKept) {
  startBlock();
  tick();
  const std::string changed = GetParam().change(blockedText);
  rewriteHosts(changed);
  const std::string expected = *replaceHostsSection(changed, hostsNamesFor({"example.com"}));
  EXPECT_EQ(fake.hostsText(), expected);
  EXPECT_EQ(logged(kHostsRepaired), GetParam().repaired ? 1 : 0);
  const bool counted =
      lifecycle.statusLine().find("put back: hosts section 1x") != std::string::npos;
  EXPECT_EQ(counted, GetParam().repaired) << lifecycle.statusLine();
}

INSTANTIATE_TEST_SUITE_P(
    Rewrites, HostsChanges,
    testing::Values(
        HostsChange{"RewrittenWithoutTheSection",
                    [](const std::string&) { return std::string("127.0.0.1 localhost\n::1 x\n"); },
                    true},
        HostsChange{"EditedInPlace",
                    [](const std::string& blocked) {
                      std::string text = blocked;
                      text.replace(text.find("0.0.0.0 www.example.com"), 7, "1.2.3.4");
                      return text;
                    },
                    true},
        HostsChange{"SectionMovedUp",
                    [](const std::string& blocked) {
                      return blocked.substr(std::string(TestPlatform::kHostsText).size()) +
                             TestPlatform::kHostsText;
                    },
                    true},
        HostsChange{"OnlyOtherLinesChanged",
                    [](const std::string& blocked) { return "10.0.0.1 printer\n" + blocked; },
                    false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WebsiteGuardTest, AKindIsRepairedAtMostOnceASecond) {
  const std::string bare = "127.0.0.1 localhost\n";
  const std::string repaired = *replaceHostsSection(bare, hostsNamesFor({"example.com"}));
  startBlock();
  tick();
  rewriteHosts(bare);
  ASSERT_EQ(fake.hostsText(), repaired);
  fake.advance(0.3);
  rewriteHosts(bare);
  EXPECT_EQ(fake.hostsText(), bare) << "a second repair within the second";
  tick(0.3);
  EXPECT_EQ(fake.hostsText(), bare);
  tick(0.4);  // one second after the first repair
  EXPECT_EQ(fake.hostsText(), repaired);
  EXPECT_EQ(logged(kHostsRepaired), 2);

  // A clock set back does not hold repairs off until it has caught up.
  fake.advance(-3600);
  rewriteHosts(bare);
  EXPECT_EQ(fake.hostsText(), repaired);
}

TEST_F(WebsiteGuardTest, FlushedRulesAreLoadedAgainUnderTheSameReference) {
  startBlock();
  tick();
  const long loads = runsOf(kLoadAnchor);
  fake.packetFilter->anchors.clear();  // "nft flush ruleset"
  tick();
  EXPECT_EQ(runsOf(kLoadAnchor), loads + 1);
  EXPECT_EQ(fake.packetFilter->anchors.at(kAnchorName), lifecycle.state()->addresses);
  EXPECT_EQ(runsOf({"-E"}), 1) << "the reference was still held";
  EXPECT_EQ(lifecycle.state()->token, "1000");
  EXPECT_EQ(logged(kRulesRepaired), 1);
  tick();
  EXPECT_EQ(runsOf(kLoadAnchor), loads + 1) << "whole again: nothing more to do";
  EXPECT_NE(lifecycle.statusLine().find("put back: packet-filter rules 1x"), std::string::npos);
}

// The new reference is stored before the old one is given back, so that a crash in between
// leaves a record naming a reference that is held.
TEST_F(WebsiteGuardTest, ALostReferenceIsTakenAgainStoredAndTheOldOneGivenBack) {
  startBlock();
  tick();
  fake.packetFilter->references.clear();
  fake.tools->clearRuns();
  std::optional<std::string> storedAtRelease;
  fake.tools->on(fake.paths.pfctl, {"-X", "1000"}, [&](const platform::ToolRequest&) {
    storedAtRelease = scenario.storedState()->token;
    return Result<platform::ToolExit>(platform::ToolExit{1, false, ""});  // not held any more
  });
  tick();
  EXPECT_EQ(storedAtRelease, "1001");
  EXPECT_EQ(lifecycle.state()->token, "1001");
  EXPECT_EQ(scenario.storedState()->token, "1001");
  const auto runs = fake.tools->argumentsOf(fake.paths.pfctl);
  const auto enabled = std::ranges::find(runs, std::vector<std::string>{"-E"});
  const auto released = std::ranges::find(runs, std::vector<std::string>{"-X", "1000"});
  ASSERT_NE(enabled, runs.end());
  EXPECT_GT(released, enabled);
  EXPECT_EQ(fake.packetFilter->references, std::set<std::string>{"1001"});

  // The end of the block gives back the reference taken last.
  tick(3600);
  EXPECT_FALSE(lifecycle.state().has_value());
  EXPECT_TRUE(fake.packetFilter->references.empty());
}

TEST_F(WebsiteGuardTest, AFailedRepairIsRetriedOnTheNextTickAndLoggedOnce) {
  startBlock();
  tick();
  fake.files->failOn(test::FaultyFileSystem::Operation::rename, fake.hostsFile());
  rewriteHosts("127.0.0.1 localhost\n");
  tick();
  tick();
  EXPECT_EQ(fake.hostsText(), "127.0.0.1 localhost\n");
  const auto lines = fake.log->lines();
  EXPECT_EQ(std::ranges::count_if(lines,
                                  [](const std::string& line) {
                                    return line.starts_with(
                                        "Kolvex blocker guard: couldn't put back the hosts "
                                        "section: ");
                                  }),
            1);
  EXPECT_TRUE(lifecycle.state().has_value());
  EXPECT_EQ(lifecycle.recoveryError(), std::nullopt);

  fake.files->heal(test::FaultyFileSystem::Operation::rename, fake.hostsFile());
  tick();
  EXPECT_EQ(fake.hostsText(),
            *replaceHostsSection("127.0.0.1 localhost\n", hostsNamesFor({"example.com"})));
  EXPECT_EQ(logged(kHostsRepaired), 1);
}

TEST_F(WebsiteGuardTest, AFilterThatCannotBeEnabledLeavesTheBlockRunning) {
  startBlock();
  tick();
  fake.packetFilter->references.clear();
  fake.tools->failRun(fake.paths.pfctl, {"-E"});
  tick();
  tick();
  EXPECT_TRUE(lifecycle.state().has_value());
  EXPECT_EQ(lifecycle.state()->token, "1000");
  EXPECT_EQ(runsOf({"-E"}), 3) << "the start, then one try a tick";
  const auto entries = fake.log->entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].severity, platform::Severity::error);
  EXPECT_TRUE(entries[0].message.starts_with(
      "Kolvex blocker guard: couldn't put back the packet-filter rules: "))
      << entries[0].message;
  EXPECT_EQ(entries[0].fields.size(), 3u) << "the block's journal fields";
}

TEST_F(WebsiteGuardTest, NothingIsRepairedAfterTheDeadline) {
  startBlock(5);
  tick();
  // The clean-up at the deadline keeps failing, so the block stays in memory.
  fake.files->failOn(test::FaultyFileSystem::Operation::remove, fake.stateFile());
  fake.packetFilter->anchors.clear();
  fake.packetFilter->references.clear();
  fake.tools->clearRuns();
  tick(4);
  rewriteHosts(blockedText + "# after\n");
  tick();
  ASSERT_TRUE(lifecycle.state().has_value());
  EXPECT_EQ(runsOf(kLoadAnchor), 0);
  EXPECT_EQ(runsOf({"-E"}), 0);
  EXPECT_EQ(logged(kHostsRepaired) + logged(kRulesRepaired), 0);
}

// Where no watch can be had, the hosts file is looked at on every tick instead.
TEST_F(WebsiteGuardTest, WithoutAWatchTheHostsFileIsCheckedEveryTick) {
  fake.fileWatch->refuse(fake.hostsFile());
  startBlock();
  tick();
  fake.writeText(fake.hostsFile(), "127.0.0.1 localhost\n");
  tick();
  EXPECT_EQ(fake.hostsText(),
            *replaceHostsSection("127.0.0.1 localhost\n", hostsNamesFor({"example.com"})));
}

}  // namespace
}  // namespace kolvex
