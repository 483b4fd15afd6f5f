#include "enforcement/ApplicationRules.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "support/FakeBundleReader.hpp"
#include "support/FakeProcessTable.hpp"

namespace kolvex {
namespace {

using platform::kKillSignal;
using platform::kTerminateSignal;
using test::FakeBundleReader;
using test::FakeProcess;
using test::FakeProcessTable;

constexpr std::uint32_t kOwner = 501;
constexpr std::uint32_t kOther = 502;
constexpr std::uint32_t kSubordinate = 100005;
constexpr int kGamePid = 300;
const std::string kGameExecutable = "/Applications/Game.app/Contents/MacOS/Game";

// The start time tells two processes with the same ID apart, so a test passes another start to
// stand for a new instance. The microseconds stay the same throughout.
FakeProcess gameOf(std::uint32_t uid, std::uint32_t ruid, std::uint64_t start = 10) {
  return FakeProcess{
      .uid = uid, .ruid = ruid, .seconds = start, .microseconds = 250, .path = kGameExecutable};
}

struct Delivered {
  int pid;
  // Start of the process in seconds, which shows whether a signal was meant for the old or the new
  // holder of a reused ID.
  std::uint64_t start;
  int signal;
  bool operator==(const Delivered&) const = default;
};

// The signals delivered since the last call.
std::vector<Delivered> takeSignals(FakeProcessTable& table) {
  std::vector<Delivered> delivered;
  for (const auto& sent : table.signals())
    delivered.push_back({sent.pid, sent.seconds, sent.signal});
  // Without this, the next step would see the earlier signals again.
  table.clearSignals();
  return delivered;
}

class ApplicationRulesTest : public ::testing::Test {
 protected:
  ApplicationRulesTest() {
    bundles.addApp("/Applications/Game.app", "com.example.game", "Game");
    // A fixed ID, different from kGamePid, so the game is not taken for the service itself.
    processes.setOwnProcessId(4242);
  }

  void scan(double now) { rules.enforce(applications, kOwner, now); }

  std::vector<FocusApplication> applications{
      {.bundleIdentifier = "com.example.game", .name = "Game", .path = "/Applications/Game.app"}};
  FakeProcessTable processes;
  FakeBundleReader bundles;
  // Must stay below the two fakes: members are built in the order of their declaration, and this
  // one is built from both.
  ApplicationRules rules{processes, bundles};
};

// One step of a scenario: change the machine, scan at `now`, then look at what was sent.
struct Step {
  std::function<void(FakeProcessTable&)> change;
  double now;
  // Only the signals of this one scan; empty means that the scan must send nothing.
  std::vector<Delivered> signals;
  // Size of the request table after the scan, which also counts processes that got no signal this
  // time.
  std::size_t requested;
};

struct Scenario {
  const char* name;
  std::vector<Step> steps;
};

const auto nothing = [](FakeProcessTable&) {};
const auto exits = [](FakeProcessTable& table) { table.remove(kGamePid); };
// Same process ID but start 20 instead of 10, so a request made for the old instance must not
// carry over.
const auto restartsUnderSameId = [](FakeProcessTable& table) {
  table.add(kGamePid, gameOf(kOwner, kOwner, 20));
};
// Keeps start 10 and changes only the path, as when a running process executes another program.
// The path therefore has to be looked at again for an instance already seen.
const auto runsOtherApplication = [](FakeProcessTable& table) {
  FakeProcess process = gameOf(kOwner, kOwner);
  process.path = "/Applications/Other.app/Contents/MacOS/Other";
  table.add(kGamePid, process);
};
const auto runsGame = [](FakeProcessTable& table) { table.add(kGamePid, gameOf(kOwner, kOwner)); };
const auto signalsFail = [](FakeProcessTable& table) { table.failSignals(true); };
const auto signalsWork = [](FakeProcessTable& table) { table.failSignals(false); };
const auto listingFails = [](FakeProcessTable& table) { table.failListing(true); };
const auto listingWorks = [](FakeProcessTable& table) { table.failListing(false); };

const Delivered kTerm{kGamePid, 10, kTerminateSignal};
const Delivered kKill{kGamePid, 10, kKillSignal};

TEST_F(ApplicationRulesTest, FollowsEachProcessInstanceThroughItsStates) {
  // The delay is measured from the SIGTERM that was really sent. In the first scenario that is
  // 100.0, so 101.99 is too early and 102.0 brings SIGKILL. Where the first attempt fails at
  // 100.0, the one at 103.0 counts, and SIGKILL follows at 105.0. Requests are dropped when a
  // successful listing no longer shows the process, but not when the listing itself fails.
  const std::vector<Scenario> scenarios{
      {"terminated, then killed from 2.0 s on at every scan",
       {{nothing, 100.0, {kTerm}, 1},
        {nothing, 101.0, {}, 1},
        {nothing, 101.99, {}, 1},
        {nothing, 102.0, {kKill}, 1},
        {nothing, 103.0, {kKill}, 1},
        {nothing, 104.5, {kKill}, 1}}},
      {"forgotten once it has exited",
       {{nothing, 100.0, {kTerm}, 1}, {exits, 101.0, {}, 0}, {nothing, 103.0, {}, 0}}},
      {"a reused process ID is a new instance and gets SIGTERM first",
       {{nothing, 100.0, {kTerm}, 1},
        {restartsUnderSameId, 103.0, {{kGamePid, 20, kTerminateSignal}}, 1},
        {nothing, 104.0, {}, 1},
        {nothing, 105.0, {{kGamePid, 20, kKillSignal}}, 1}}},
      {"a SIGTERM that could not be sent is tried again, not followed by SIGKILL",
       {{signalsFail, 100.0, {}, 0},
        {signalsWork, 103.0, {kTerm}, 1},
        {nothing, 104.0, {}, 1},
        {nothing, 105.0, {kKill}, 1}}},
      {"a failed SIGKILL keeps the request and is sent again",
       {{nothing, 100.0, {kTerm}, 1},
        {signalsFail, 102.0, {}, 1},
        {signalsWork, 103.0, {kKill}, 1}}},
      {"an instance that starts running a blocked application is terminated then",
       {{runsOtherApplication, 100.0, {}, 0},
        {nothing, 101.0, {}, 0},
        {runsGame, 102.0, {kTerm}, 1}}},
      {"a failed listing keeps the request of a process it could not see",
       {{nothing, 100.0, {kTerm}, 1},
        {listingFails, 101.0, {}, 1},
        {listingWorks, 102.5, {kKill}, 1}}},
  };
  for (const Scenario& scenario : scenarios) {
    SCOPED_TRACE(scenario.name);
    // A new table, reader and rules object for each scenario, so that neither requests nor
    // switched-on failures reach the next one.
    FakeProcessTable table;
    FakeBundleReader reader;
    reader.addApp("/Applications/Game.app", "com.example.game", "Game");
    reader.addApp("/Applications/Other.app", "com.example.other", "Other");
    ApplicationRules scenarioRules(table, reader);
    table.add(kGamePid, gameOf(kOwner, kOwner));
    for (std::size_t index = 0; index < scenario.steps.size(); ++index) {
      SCOPED_TRACE("step " + std::to_string(index));
      const Step& step = scenario.steps[index];
      // The change must come before the scan, since each step states what the scan finds
      // afterwards.
      step.change(table);
      scenarioRules.enforce(applications, kOwner, step.now);
      EXPECT_EQ(takeSignals(table), step.signals);
      EXPECT_EQ(scenarioRules.requestedCount(), step.requested);
    }
  }
}

// The owner's processes are those of every user ID the owner controls: real or effective the
// owner's or a subordinate one, or in a user namespace the owner created.
TEST_F(ApplicationRulesTest, TouchesOnlyTheOwnersOwnProcesses) {
  const auto shown = [](FakeProcess process, std::uint32_t uid,
                        std::vector<std::uint32_t> namespaceOwners = {}) {
    process.shownUid = uid;
    process.namespaceOwners = std::move(namespaceOwners);
    return process;
  };
  struct Case {
    const char* name;
    int pid;
    FakeProcess process;
    bool terminated;
    bool pathRead;
  };
  const std::vector<Case> cases{
      {"the owner's process", kGamePid, gameOf(kOwner, kOwner), true, true},
      {"another user's process", kGamePid, gameOf(kOther, kOther), false, false},
      {"effective user is the owner, real user is not", kGamePid, gameOf(kOwner, kOther), true,
       true},
      {"real user is the owner, setuid to another (shown as root)", kGamePid,
       shown(gameOf(kOther, kOwner), 0), true, true},
      {"real user is the owner, effective another's, shown as that user", kGamePid,
       gameOf(kOther, kOwner), false, false},
      {"a subordinate user ID", kGamePid, gameOf(kSubordinate, kSubordinate), true, true},
      {"a setuid copy of a subordinate user ID", kGamePid, shown(gameOf(kSubordinate, kOwner), 0),
       true, true},
      {"one past the subordinate range", kGamePid, gameOf(kSubordinate + 10, kSubordinate + 10),
       false, false},
      {"in a user namespace the owner created", kGamePid,
       shown(gameOf(kOther, kOther), 0, {kOwner}), true, true},
      {"nested in one a subordinate user ID created", kGamePid,
       shown(gameOf(kOther, kOther), 0, {kOther, kSubordinate}), true, true},
      {"in another user's namespace", kGamePid, shown(gameOf(kOther, kOther), 0, {kOther}), false,
       false},
      {"root, even in the owner's namespace", kGamePid, shown(gameOf(0, 0), 0, {kOwner}), false,
       false},
      {"process ID 0", 0, gameOf(kOwner, kOwner), false, false},
      {"process ID 1", 1, gameOf(kOwner, kOwner), false, false},
      {"the service itself", 4242, gameOf(kOwner, kOwner), false, false},
      {"unreadable executable path", kGamePid,
       FakeProcess{.uid = kOwner, .ruid = kOwner, .path = std::nullopt}, false, true},
      {"a command-line tool", kGamePid,
       FakeProcess{.uid = kOwner, .ruid = kOwner, .path = "/usr/local/bin/Game"}, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeProcessTable table;
    table.setOwnProcessId(4242);
    table.add(c.pid, c.process);
    table.setSubordinateUids({{kSubordinate - 5, 10}});
    ApplicationRules caseRules(table, bundles);
    caseRules.enforce(applications, kOwner, 100.0);
    caseRules.enforce(applications, kOwner, 103.0);
    const std::vector<Delivered> expected =
        c.terminated
            ? std::vector<Delivered>{{c.pid, 10, kTerminateSignal}, {c.pid, 10, kKillSignal}}
            : std::vector<Delivered>{};
    EXPECT_EQ(takeSignals(table), expected);
    EXPECT_EQ(!table.pathReads().empty(), c.pathRead);
  }
}

// The process is swapped while the scan is reading it, so what was learned about the first
// instance must not lead to a signal for the second. The next scan sees a steady process and
// starts with SIGTERM, which shows that the first left no request behind.
TEST_F(ApplicationRulesTest, LeavesAnInstanceAloneThatChangedBetweenTheTwoReads) {
  processes.add(kGamePid, gameOf(kOwner, kOwner));
  bool replaced = false;
  processes.onInfo([&](int pid) {
    // The swap happens once; later reads leave the new instance in place.
    if (pid != kGamePid || replaced) return;
    replaced = true;
    processes.add(kGamePid, gameOf(kOwner, kOwner, 20));
  });
  scan(100.0);
  EXPECT_EQ(takeSignals(processes), std::vector<Delivered>{});

  scan(101.0);
  EXPECT_EQ(takeSignals(processes), (std::vector<Delivered>{{kGamePid, 20, kTerminateSignal}}));
}

TEST_F(ApplicationRulesTest, OwnerZeroOrNoApplicationsEmptiesBothTables) {
  struct Case {
    const char* name;
    bool withApplications;
    std::uint32_t owner;
  };
  const std::vector<Case> cases{{"owner 0", true, 0}, {"no applications", false, kOwner}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeProcessTable table;
    table.add(kGamePid, gameOf(kOwner, kOwner));
    // A process of user 0, so that taking owner 0 for an ordinary user would send it a signal and
    // fail the last check.
    table.add(kGamePid + 1, gameOf(0, 0));
    ApplicationRules caseRules(table, bundles);
    caseRules.enforce(applications, kOwner, 100.0);
    // Both tables must hold something first, or finding them empty later would prove nothing.
    ASSERT_EQ(caseRules.requestedCount(), 1u);
    ASSERT_EQ(caseRules.bundleCacheSize(), 1u);
    table.clearSignals();

    // By 103.0 the old request is due for SIGKILL, so the silence shows that it was dropped and
    // not carried out.
    caseRules.enforce(c.withApplications ? applications : std::vector<FocusApplication>{}, c.owner,
                      103.0);
    EXPECT_EQ(caseRules.requestedCount(), 0u);
    EXPECT_EQ(caseRules.bundleCacheSize(), 0u);
    EXPECT_TRUE(table.signals().empty());
  }
}

// A failed listing says nothing about which processes still run, so it must not be treated like an
// empty one.
TEST_F(ApplicationRulesTest, FailedListingLeavesTheBundleCache) {
  processes.add(kGamePid, gameOf(kOwner, kOwner));
  scan(100.0);
  processes.failListing(true);
  scan(101.0);
  EXPECT_EQ(rules.requestedCount(), 1u);
  EXPECT_EQ(rules.bundleCacheSize(), 1u);
}

TEST_F(ApplicationRulesTest, BlocksByIdentifierThroughEveryEnclosingBundle) {
  bundles.addApp("/Applications/Game.app/Contents/Helpers/Game Helper.app", "com.example.helper");
  bundles.addApp("/Applications/Game.app/Contents/Tools/Terminal.app", "com.apple.Terminal");
  bundles.addApp("/Applications/Kolvex.app", "com.orvane.kolvexapp");
  bundles.addApp("/Applications/Kolvex.app/Contents/Library/Game.app", "com.example.game");
  // This copy and the next carry the blocked identifier, so only their location can keep them from
  // being blocked.
  bundles.addApp("/System/Library/CoreServices/Game.app", "com.example.game");
  bundles.addApp("/Library/Apple/Game.app", "com.example.game");
  bundles.addApp("/Users/me/Copies/Game Copy.app", "com.example.game");
  bundles.addApp("/Applications/GAME.APP", "com.example.game");
  bundles.addApp("/Applications/Other.app", "com.example.other");
  bundles.addApp("/Applications/Other.app/Contents/Plugins/Inner.app", "com.example.game");
  bundles.addApp("/Game.app", "com.example.game");
  bundles.addApp("/Applications/Caf\xEF\xBF\xBD.app", "com.example.game");

  struct Case {
    std::string path;
    bool blocked;
  };
  // Any enclosing bundle can cause a block: Game Helper.app is caught through the outer Game.app,
  // Inner.app through its own identifier inside Other.app. An exempt bundle outweighs that in
  // either position, as Terminal.app inside Game.app and Game.app inside Kolvex.app both stay
  // free. The ending .app is matched in any case, the path must be absolute, and a folder named
  // like a bundle that cannot be read as one does not count.
  const std::vector<Case> cases{
      {kGameExecutable, true},
      {"/Applications/Game.app/Contents/Helpers/Game Helper.app/Contents/MacOS/Helper", true},
      {"/Applications/Game.app/Contents/Tools/Terminal.app/Contents/MacOS/Terminal", false},
      {"/Applications/Kolvex.app/Contents/Library/Game.app/Contents/MacOS/Game", false},
      {"/System/Library/CoreServices/Game.app/Contents/MacOS/Game", false},
      {"/Library/Apple/Game.app/Contents/MacOS/Game", false},
      {"/Users/me/Copies/Game Copy.app/Contents/MacOS/Game", true},
      {"/Applications/GAME.APP/Contents/MacOS/Game", true},
      {"/Applications/Other.app/Contents/MacOS/Other", false},
      {"/Applications/Other.app/Contents/Plugins/Inner.app/Contents/MacOS/Inner", true},
      {"/Applications/Game.app/Contents/MacOS/Caf\xEF\xBF\xBD", true},
      {"/Applications/Caf\xEF\xBF\xBD.app/Contents/MacOS/Game", true},
      {"/Game.app/Game", true},
      {"/Applications/NotABundle.app/Contents/MacOS/Game", false},
      {"/usr/local/bin/Game", false},
      {"/Game", false},
      {"Game.app/Contents/MacOS/Game", false},
  };
  const std::unordered_set<std::string> blocked{"com.example.game"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(rules.isBlockedExecutable(c.path, blocked), c.blocked);
  }
}

TEST_F(ApplicationRulesTest, ReadsEachBundleOnceWhileCached) {
  bundles.addApp("/Applications/Game.app/Contents/Helpers/Helper.app", "com.example.helper");
  const std::unordered_set<std::string> blocked{"com.example.game"};
  // Five paths touch three bundles: Game.app encloses the first three, Helper.app the third, and
  // Missing.app the last two.
  for (const std::string& path :
       {kGameExecutable, std::string("/Applications/Game.app/Contents/MacOS/Other"),
        std::string("/Applications/Game.app/Contents/Helpers/Helper.app/Contents/MacOS/Helper"),
        std::string("/Applications/Missing.app/Contents/MacOS/Missing"),
        std::string("/Applications/Missing.app/Contents/MacOS/Missing")}) {
    rules.isBlockedExecutable(path, blocked);
  }
  EXPECT_EQ(bundles.opens("/Applications/Game.app"), 1);
  EXPECT_EQ(bundles.opens("/Applications/Game.app/Contents/Helpers/Helper.app"), 1);
  // A bundle that could not be read is remembered too, otherwise the second path would open it
  // again.
  EXPECT_EQ(bundles.opens("/Applications/Missing.app"), 1);
  EXPECT_EQ(rules.bundleCacheSize(), 3u);
}

TEST_F(ApplicationRulesTest, EmptiesTheBundleCacheWhenItHoldsMoreThan4096Entries) {
  const std::unordered_set<std::string> blocked{"com.example.game"};
  const auto executableIn = [](int index) {
    return "/Volumes/Apps/" + std::to_string(index) + ".app/Contents/MacOS/Tool";
  };
  // The limit is checked before an entry is added: the last of these finds 4096 entries, which is
  // not more than 4096, so the cache grows to 4097.
  for (int index = 0; index < 4097; ++index)
    rules.isBlockedExecutable(executableIn(index), blocked);
  EXPECT_EQ(rules.bundleCacheSize(), 4097u);
  // A hit adds nothing and so does not empty the cache, even above the limit.
  rules.isBlockedExecutable(executableIn(0), blocked);
  EXPECT_EQ(bundles.opens("/Volumes/Apps/0.app"), 1);

  // A new bundle finds 4097 entries, so the cache is emptied first and then holds just this one.
  // Bundle 0 has to be opened a second time after that.
  rules.isBlockedExecutable(executableIn(4097), blocked);
  EXPECT_EQ(rules.bundleCacheSize(), 1u);
  rules.isBlockedExecutable(executableIn(0), blocked);
  EXPECT_EQ(bundles.opens("/Volumes/Apps/0.app"), 2);
  EXPECT_EQ(rules.bundleCacheSize(), 2u);
}

}  // namespace
}  // namespace kolvex
