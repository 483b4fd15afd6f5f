// The scan's table of what each process is, through the application rules over a fake process
// table: what it keeps, and what makes it read a process again.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "enforcement/ApplicationRules.hpp"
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
constexpr int kEditorPid = 400;
constexpr int kForeignPid = 401;
constexpr int kRootPid = 402;
constexpr int kServicePid = 4242;
const std::string kGame = "/Applications/Game.app/Contents/MacOS/Game";
const std::string kEditor = "/Applications/Editor.app/Contents/MacOS/Editor";

FakeProcess running(const std::string& path, std::uint32_t uid, std::uint64_t start = 10) {
  return FakeProcess{.uid = uid, .ruid = uid, .seconds = start, .path = path};
}

class KnownProcessesTest : public ::testing::Test {
 public:
  KnownProcessesTest() {
    bundles.addApp("/Applications/Game.app", "com.example.game", "Game");
    bundles.addApp("/Applications/Editor.app", "com.example.editor", "Editor");
    processes.add(kEditorPid, running(kEditor, kOwner));
    processes.add(kForeignPid, running(kGame, kOther));
    processes.add(kRootPid, running("/usr/sbin/daemon", 0));
    processes.setOwnProcessId(kServicePid);
    processes.add(kServicePid, running("/usr/sbin/KolvexBlocker", 0));
    rules.followReports(true);
  }

  void scan(double now) { rules.enforce(applications, kOwner, now); }
  void report(int pid, double now) { rules.enforceProcess(applications, kOwner, pid, now); }
  // Scans once a second until what the first scan found has settled.
  void settle() {
    for (double now = 100.0; now <= 100.0 + KnownProcesses::kSettleSeconds; now += 1.0) scan(now);
    processes.clearSignals();
  }
  std::size_t pathReadsOf(int pid) const {
    const auto reads = processes.pathReads();
    return static_cast<std::size_t>(std::count(reads.begin(), reads.end(), pid));
  }
  std::vector<int> terminated() {
    std::vector<int> pids;
    for (const auto& sent : processes.signals()) {
      if (sent.signal == kTerminateSignal) pids.push_back(sent.pid);
    }
    processes.clearSignals();
    return pids;
  }

  std::vector<FocusApplication> applications{
      {.bundleIdentifier = "com.example.game", .name = "Game", .path = "/Applications/Game.app"}};
  FakeProcessTable processes;
  FakeBundleReader bundles;
  ApplicationRules rules{processes, bundles};
};

// Once settled, a scan reads no process again: the owner's editor is passed over by its mark.
TEST_F(KnownProcessesTest, SettledScansReadNothingAgain) {
  settle();
  const std::size_t before = pathReadsOf(kEditorPid);
  const std::size_t stamps = processes.stampCount();
  scan(110.0);
  scan(111.0);
  EXPECT_EQ(pathReadsOf(kEditorPid), before);
  EXPECT_EQ(processes.stampCount(), stamps) << "not even the owner of a known process is read";
  EXPECT_EQ(rules.knownCount(), 4u) << "the editor, the foreign and the root process, the service";
}

// After the table settled, something happens to a process; the scan that follows closes it only
// when what happened makes the table read the process again.
TEST_F(KnownProcessesTest, ReadsAProcessAgainOnAReportALossOrAnotherInstance) {
  struct Case {
    const char* name;
    std::function<void(KnownProcessesTest&)> happens;
    int pid;
    bool closed;
  };
  const auto execsTheGame = [](KnownProcessesTest& test) {
    test.processes.add(kEditorPid, running(kGame, kOwner));
  };
  const std::vector<Case> cases{
      {"the editor execs the game, reported",
       [&](KnownProcessesTest& test) {
         execsTheGame(test);
         test.report(kEditorPid, 104.5);
       },
       kEditorPid, true},
      {"the editor execs the game, unreported", execsTheGame, kEditorPid, false},
      {"the editor execs the game, then reports are lost",
       [&](KnownProcessesTest& test) {
         execsTheGame(test);
         test.rules.reportsLost();
       },
       kEditorPid, true},
      {"the editor execs the game, then reports are no longer followed",
       [&](KnownProcessesTest& test) {
         execsTheGame(test);
         test.rules.followReports(false);
       },
       kEditorPid, true},
      {"another user's game becomes the owner's, reported",
       [](KnownProcessesTest& test) {
         test.processes.add(kForeignPid, running(kGame, kOwner));
         test.report(kForeignPid, 104.5);
       },
       kForeignPid, true},
      {"root's process becomes the owner's game, reported",
       [](KnownProcessesTest& test) {
         test.processes.add(kRootPid, running(kGame, kOwner));
         test.report(kRootPid, 104.5);
       },
       kRootPid, true},
      {"the editor's ID is taken by a game that started later, unreported",
       [](KnownProcessesTest& test) {
         test.processes.remove(kEditorPid);
         test.processes.add(kEditorPid, running(kGame, kOwner, 20));
       },
       kEditorPid, true},
      {"root's ID is taken by the owner's game, unreported",
       [](KnownProcessesTest& test) {
         test.processes.remove(kRootPid);
         test.processes.add(kRootPid, running(kGame, kOwner, 20));
       },
       kRootPid, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KnownProcessesTest& test = *this;
    test.processes.add(kEditorPid, running(kEditor, kOwner));
    test.processes.add(kForeignPid, running(kGame, kOther));
    test.processes.add(kRootPid, running("/usr/sbin/daemon", 0));
    test.rules.clear();
    test.rules.followReports(true);
    test.settle();
    c.happens(test);
    test.scan(105.0);
    const auto closed = test.terminated();
    EXPECT_EQ(closed, c.closed ? std::vector<int>{c.pid} : std::vector<int>{});
  }
}

// A process is read at every scan for its first seconds, since a launcher may still move it into
// its app's scope: an unreported change then is found all the same.
TEST_F(KnownProcessesTest, ReadsANewProcessAtEveryScanUntilItSettles) {
  scan(100.0);
  processes.add(kEditorPid, running(kGame, kOwner));
  scan(101.0);
  EXPECT_EQ(terminated(), std::vector<int>{kEditorPid});
}

// However short each scan's time, every process is looked at within a few scans: what one scan
// had no time for goes first in the next, and its requests are kept meanwhile.
TEST_F(KnownProcessesTest, EveryProcessIsLookedAtWithinAFewScansHoweverShortTheBudget) {
  FakeProcessTable table;
  for (int pid = 1000; pid < 1040; ++pid) table.add(pid, running(kGame, kOwner));
  ApplicationRules shortRules{table, bundles};
  // The clock shows the deadline reached at every look: a scan stops at its first one.
  shortRules.setScanBudget(0.0, [] { return 5.0; });
  shortRules.enforce(applications, kOwner, 100.0);
  const std::size_t first = table.signals().size();
  EXPECT_GT(first, 0u);
  EXPECT_LT(first, 40u);
  EXPECT_EQ(shortRules.carriedOver().size(), 40u - first);

  table.clearSignals();
  shortRules.enforce(applications, kOwner, 100.5);
  std::vector<int> second;
  for (const auto& sent : table.signals()) second.push_back(sent.pid);
  std::vector<int> expected;
  for (int pid = 1000 + static_cast<int>(first); pid < 1040; ++pid) expected.push_back(pid);
  EXPECT_EQ(second, expected) << "the processes left over go first, and get their SIGTERM";
  EXPECT_EQ(shortRules.requestedCount(), 40u) << "no request is dropped for want of a look";

  table.clearSignals();
  shortRules.setScanBudget(10.0, [] { return 5.0; });
  shortRules.enforce(applications, kOwner, 102.6);
  EXPECT_EQ(table.signals().size(), 40u);
  for (const auto& sent : table.signals()) EXPECT_EQ(sent.signal, kKillSignal) << sent.pid;
}

}  // namespace
}  // namespace kolvex
