#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/LinuxFactories.hpp"
#include "platform/process/linux/PidfdCredentials.hpp"
#include "support/ChildProcess.hpp"
#include "support/TempDir.hpp"

namespace kolvex::platform {
namespace {

using namespace std::chrono_literals;
using test::ChildOptions;
using test::ChildProcess;

// Two different ids, neither of them root, so that real and effective user can be told apart.
constexpr uid_t kNobody = 65534;
constexpr uid_t kOtherUser = 65533;

// Reads the first number in /proc/uptime, the seconds since boot. It stays 0 if the file cannot be
// read.
double uptimeSeconds() {
  double uptime = 0;
  std::ifstream("/proc/uptime") >> uptime;
  return uptime;
}

class LinuxProcessTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to start processes as other users";
    // Children run as other users and need search permission on this directory to execute the
    // copies inside it.
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
  }

  // A copy of sleep under `name`, so that /proc shows that name as the executable.
  std::string sleepCopy(const std::string& name) {
    const std::filesystem::path copy = dir / name;
    // copy_file throws if the target exists, so a test may use each name only once.
    std::filesystem::copy_file("/usr/bin/sleep", copy);
    return copy.string();
  }

  test::TempDir dir;
  std::shared_ptr<ProcessTable> table = makeLinuxProcessTable();
};

TEST_F(LinuxProcessTableTest, ReadsTheUsersAndStartTimeOfAProcess) {
  struct Case {
    const char* name;
    uid_t realUid;
    uid_t effectiveUid;
  };
  // The two mixed cases would expose an implementation that swaps the users or reports one of them
  // twice.
  const std::vector<Case> cases{
      {"same users", kNobody, kNobody},
      {"real user differs", kOtherUser, kNobody},
      {"effective user differs", kNobody, kOtherUser},
  };
  const std::string sleep = sleepCopy("sleep");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChildProcess child = ChildProcess::start(
        sleep, {"60"}, ChildOptions{.realUid = c.realUid, .effectiveUid = c.effectiveUid});
    ASSERT_GT(child.pid(), 0);
    // Taken after the child has started, so its start cannot be later than this, and the bounds
    // below leave room for rounding. With an uptime of 500.3, a start second from 441 to 501
    // passes.
    const double uptime = uptimeSeconds();

    const auto pids = table->listProcessIds();
    ASSERT_TRUE(pids);
    EXPECT_TRUE(std::ranges::find(*pids, child.pid()) != pids->end());
    EXPECT_EQ(table->effectiveUid(child.pid()), c.effectiveUid);
    const auto info = table->info(child.pid());
    ASSERT_TRUE(info);
    EXPECT_EQ(info->effectiveUid, c.effectiveUid);
    EXPECT_EQ(info->realUid, c.realUid);
    EXPECT_LE(static_cast<double>(info->startSeconds), uptime + 1);
    EXPECT_GE(static_cast<double>(info->startSeconds), uptime - 60);
    EXPECT_LT(info->startMicroseconds, 1'000'000u);
    // Reading again must give the same start time, otherwise it could not serve to recognise the
    // process later.
    EXPECT_EQ(table->info(child.pid()), info);
  }
}

// The user IDs alone come from the kernel's pidfd request where it has one, and from the
// status file otherwise: both must give what `info` gives, and nothing once the process is gone.
TEST_F(LinuxProcessTableTest, ReadsTheUserIdsAloneAsInfoDoes) {
  struct Case {
    const char* name;
    uid_t realUid;
    uid_t effectiveUid;
  };
  const std::vector<Case> cases{
      {"same users", kNobody, kNobody},
      {"real user differs", kOtherUser, kNobody},
      {"effective user differs", kNobody, kOtherUser},
      {"real user root", 0, kNobody},
      {"effective user root", kNobody, 0},
  };
  const std::string sleep = sleepCopy("sleep");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChildProcess child = ChildProcess::start(
        sleep, {"60"}, ChildOptions{.realUid = c.realUid, .effectiveUid = c.effectiveUid});
    ASSERT_GT(child.pid(), 0);
    const auto ids = table->userIds(child.pid());
    ASSERT_TRUE(ids);
    EXPECT_EQ(ids->realUid, c.realUid);
    EXPECT_EQ(ids->effectiveUid, c.effectiveUid);
    if (const auto asked = pidfd::userIdsOf(child.pid())) {
      EXPECT_EQ(asked->real, c.realUid);
      EXPECT_EQ(asked->effective, c.effectiveUid);
    }
    const int pid = child.pid();
    child.stop();
    EXPECT_FALSE(table->userIds(pid));
    EXPECT_FALSE(pidfd::userIdsOf(pid));
  }
}

TEST_F(LinuxProcessTableTest, ReadsAnyExecutableNameAsUtf8) {
  struct Case {
    std::string name;
    std::string decoded;
  };
  // The third name imitates the end of the command field in a stat line, where a parser stopping
  // at the first ")" would go wrong. In the last one FF and FE are not valid UTF-8, and each
  // becomes the replacement character EF BF BD.
  const std::vector<Case> cases{
      {"plain", "plain"},
      {"with space", "with space"},
      {"odd) S 1 (x", "odd) S 1 (x"},
      {"Caf\xC3\xA9", "Caf\xC3\xA9"},
      {"bad\xFF\xFEname", "bad\xEF\xBF\xBD\xEF\xBF\xBDname"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.decoded);
    ChildProcess child =
        ChildProcess::start(sleepCopy(c.name), {"60"}, ChildOptions{.realUid = kNobody});
    ASSERT_GT(child.pid(), 0);
    EXPECT_EQ(table->executablePath(child.pid()), (dir.path() / c.decoded).string());
    // The command name in the stat line is taken from the file name.
    EXPECT_TRUE(table->info(child.pid()));
  }
}

TEST_F(LinuxProcessTableTest, SignalsOnlyTheInstanceThatStartedAtTheGivenTime) {
  ChildProcess child =
      ChildProcess::start(sleepCopy("sleep"), {"60"}, ChildOptions{.realUid = kNobody});
  ASSERT_GT(child.pid(), 0);
  const auto info = table->info(child.pid());
  ASSERT_TRUE(info);

  struct Case {
    const char* name;
    std::uint64_t seconds;
    std::uint64_t microseconds;
  };
  // Same process id, wrong start time, as when an id has been reused. 10'000 microseconds are one
  // clock tick at 100 ticks per second, so the smallest difference the kernel reports must count.
  const std::vector<Case> otherInstances{
      {"earlier second", info->startSeconds - 1, info->startMicroseconds},
      {"later tick", info->startSeconds, info->startMicroseconds + 10'000},
  };
  for (const Case& c : otherInstances) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(table->sendSignal(child.pid(), c.seconds, c.microseconds, kKillSignal));
  }
  // Must come before the matching signal below, which ends the child.
  EXPECT_TRUE(child.running());

  EXPECT_TRUE(
      table->sendSignal(child.pid(), info->startSeconds, info->startMicroseconds, kKillSignal));
  const auto status = child.waitForExit(5s);
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL);
}

TEST_F(LinuxProcessTableTest, ReportsNothingForAProcessThatHasGone) {
  ChildProcess child =
      ChildProcess::start(sleepCopy("sleep"), {"60"}, ChildOptions{.realUid = kNobody});
  ASSERT_GT(child.pid(), 0);
  // Process id and start time are saved while the child lives, so that sendSignal below gets
  // values that were once right and refuses only because the process is gone.
  const int pid = child.pid();
  const auto info = table->info(pid);
  ASSERT_TRUE(info);
  child.stop();

  EXPECT_FALSE(table->effectiveUid(pid));
  EXPECT_FALSE(table->info(pid));
  EXPECT_FALSE(table->executablePath(pid));
  EXPECT_FALSE(table->sendSignal(pid, info->startSeconds, info->startMicroseconds, kKillSignal));
}

TEST_F(LinuxProcessTableTest, ListsItsOwnProcess) {
  EXPECT_EQ(table->ownProcessId(), ::getpid());
  const auto pids = table->listProcessIds();
  ASSERT_TRUE(pids);
  EXPECT_TRUE(std::ranges::find(*pids, ::getpid()) != pids->end());
  // Process 1 exists in every PID namespace and is not the test's own, so the list must reach
  // beyond the caller.
  EXPECT_TRUE(std::ranges::find(*pids, 1) != pids->end());
}

// The creators of a process's user namespaces, as the kernel gives them: a process in the
// service's own namespace has none.
TEST_F(LinuxProcessTableTest, ReadsWhoCreatedAProcesssUserNamespaces) {
  const std::string sleep = sleepCopy("sleeper");
  ChildProcess plain = ChildProcess::start(sleep, {"60"}, ChildOptions{.realUid = kNobody});
  ChildProcess inNamespace =
      ChildProcess::start("/usr/bin/unshare", {"--user", "--map-root-user", sleep, "60"},
                          ChildOptions{.realUid = kNobody});
  ChildProcess nested = ChildProcess::start(
      "/usr/bin/unshare",
      {"--user", "--map-root-user", "/usr/bin/unshare", "--user", "--map-root-user", sleep, "60"},
      ChildOptions{.realUid = kNobody});
  ASSERT_GT(plain.pid(), 0);
  ASSERT_GT(inNamespace.pid(), 0);
  ASSERT_GT(nested.pid(), 0);
  const auto owners = [&](pid_t pid) {
    // unshare execs the program in the same process once the namespace is made (real time:
    // another process gets there when it does).
    for (int tries = 0; tries < 500; ++tries) {
      if (auto path = table->executablePath(pid); path && *path == sleep) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return table->namespaceOwners(pid);
  };
  EXPECT_EQ(owners(plain.pid()), std::vector<std::uint32_t>{});
  EXPECT_EQ(owners(inNamespace.pid()), std::vector<std::uint32_t>{kNobody});
  EXPECT_EQ(owners(nested.pid()), (std::vector<std::uint32_t>{kNobody, kNobody}));
  EXPECT_EQ(table->namespaceOwners(999999999), std::vector<std::uint32_t>{});
}

TEST_F(LinuxProcessTableTest, ReadsSubordinateIdsOnlyFromTheAdministratorsFile) {
  const auto file = dir / "subuid";
  { std::ofstream(file) << "nobody:300000:65536\nsomeone:400000:10\n65534:500000:5\n"; }
  const auto ranges = makeLinuxProcessTable(file)->subordinateUids(kNobody);
  EXPECT_EQ(ranges, (std::vector<UidRange>{{300000, 65536}, {500000, 5}}));
  ASSERT_EQ(::chown(file.c_str(), kNobody, 0), 0);
  EXPECT_EQ(makeLinuxProcessTable(file)->subordinateUids(kNobody), std::vector<UidRange>{})
      << "a file a user owns hands out nothing";
  EXPECT_EQ(makeLinuxProcessTable(dir / "none")->subordinateUids(kNobody), std::vector<UidRange>{});
}

}  // namespace
}  // namespace kolvex::platform
