#include <gtest/gtest.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/linux/LinuxFactories.hpp"
#include "support/TestPlatform.hpp"

extern char** environ;

namespace kolvex {
namespace {

using namespace std::chrono_literals;

class RecordingSink final : public platform::ExecEventSink {
 public:
  void executed(int pid) override {
    std::lock_guard lock(mutex_);
    pids_.push_back(pid);
    changed_.notify_all();
  }
  void idsChanged(int pid) override {
    std::lock_guard lock(mutex_);
    idsChanged_.push_back(pid);
    changed_.notify_all();
  }
  void lost() override {
    std::lock_guard lock(mutex_);
    ++lost_;
    changed_.notify_all();
  }
  // Whether a change of `pid`'s user IDs was reported within `patience`.
  bool idsReported(int pid, std::chrono::milliseconds patience) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, patience, [&] {
      return std::find(idsChanged_.begin(), idsChanged_.end(), pid) != idsChanged_.end();
    });
  }
  // Whether `pid` was reported within `patience`.
  bool reported(int pid, std::chrono::milliseconds patience) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(
        lock, patience, [&] { return std::find(pids_.begin(), pids_.end(), pid) != pids_.end(); });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<int> pids_;
  std::vector<int> idsChanged_;
  int lost_ = 0;
};

int runTrue() {
  char program[] = "/bin/true";
  char* arguments[] = {program, nullptr};
  pid_t child = 0;
  EXPECT_EQ(posix_spawn(&child, program, nullptr, nullptr, arguments, environ), 0);
  waitpid(child, nullptr, 0);
  return child;
}

// The kernel's connector for real: opened by the service itself (nothing is activated here).
// It takes subscriptions only from root in the initial PID namespace.
class LinuxExecEventsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "subscribing needs root";
    source = platform::makeLinuxExecEvents(log);
    if (!source) GTEST_SKIP() << "no connector here: " << log->lines().front();
    source->setSink(&sink);
  }
  void TearDown() override {
    if (source) source->setSink(nullptr);
  }

  std::shared_ptr<test::RecordingLog> log = std::make_shared<test::RecordingLog>();
  std::shared_ptr<platform::ExecEventSource> source;
  RecordingSink sink;
};

TEST_F(LinuxExecEventsTest, ReportsProgramStartsOnlyWhileSubscribed) {
  source->subscribe();
  source->subscribe();  // a second call changes nothing
  EXPECT_TRUE(sink.reported(runTrue(), 5s));

  source->unsubscribe();
  EXPECT_FALSE(sink.reported(runTrue(), 300ms));

  source->subscribe();
  EXPECT_TRUE(sink.reported(runTrue(), 5s)) << "a subscription again after an unsubscription";
  EXPECT_TRUE(log->lines().empty());
}

// A process that changes its user IDs without starting a program: reported apart from program
// starts, so that what was kept of it is read again.
TEST_F(LinuxExecEventsTest, ReportsChangesOfUserIds) {
  source->subscribe();
  EXPECT_TRUE(source->delivering());
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    char byte = 0;
    ::close(go[1]);
    if (::read(go[0], &byte, 1) != 1) ::_exit(2);
    ::_exit(::setresuid(65534, 65534, 65534) == 0 ? 0 : 1);
  }
  ::close(go[0]);
  ASSERT_EQ(::write(go[1], "x", 1), 1);
  ::close(go[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(sink.idsReported(child, 5s));
  EXPECT_FALSE(sink.reported(child, 100ms)) << "no program start";
  source->unsubscribe();
  EXPECT_FALSE(source->delivering());
}

// One block ending and the next starting: the reading thread may see the cancel of the old
// wait only after the new subscription has asked for reading again. Whatever the order, a
// program start after the last subscribe is reported.
TEST_F(LinuxExecEventsTest, ResubscribingRightAfterUnsubscribingKeepsReporting) {
  source->subscribe();
  ASSERT_TRUE(sink.reported(runTrue(), 5s));
  for (int cycle = 0; cycle < 200; ++cycle) {
    source->unsubscribe();
    source->subscribe();
    ASSERT_TRUE(sink.reported(runTrue(), 2s)) << "no report after cycle " << cycle;
  }
  EXPECT_TRUE(log->lines().empty());
}

// A service in a container (a nested PID namespace) cannot use the reports, which name the
// processes of the initial namespace: the scan does the work alone, and that is a notice, not
// an error.
int checkOutOfReach() {
  auto log = std::make_shared<test::RecordingLog>();
  if (platform::makeLinuxExecEvents(log)) return 78;
  const auto entries = log->entries();
  return entries.size() == 1 && entries[0].severity == platform::Severity::notice ? 0 : 1;
}

TEST(LinuxExecEventsOutOfReachTest, ConnectorOutOfReachInAContainerIsANotice) {
  if (::geteuid() != 0) GTEST_SKIP() << "a PID namespace needs root";
  const pid_t child = ::fork();
  if (child == 0) {
    if (::unshare(CLONE_NEWPID) != 0) ::_exit(77);
    const pid_t inside = ::fork();
    if (inside == 0) ::_exit(checkOutOfReach());
    int status = 0;
    ::waitpid(inside, &status, 0);
    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no PID namespace here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "78: the connector was opened; 1: not one notice";
}

}  // namespace
}  // namespace kolvex
