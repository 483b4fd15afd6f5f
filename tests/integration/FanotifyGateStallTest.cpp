// The exec gate against files that make an open wait: another user's leased program and a
// program on a FUSE mount whose server stopped answering, both on file systems the test marked
// itself. Whatever they do, other users' execs on the marked file systems go through within
// the gate's bound.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include "platform/exec/linux/FanotifyExecGate.hpp"
#include "support/GateSandbox.hpp"
#include "support/StallingFiles.hpp"
#include "support/TestPlatform.hpp"

namespace kolvex {
namespace {

using namespace std::chrono_literals;
using platform::ExecDenialState;

constexpr uid_t kOwner = 4711;
constexpr uid_t kOther = 4712;
constexpr uid_t kThird = 4713;

// Far above the gate's 100 ms, far below a lease's 45 s or a server that never answers.
constexpr auto kWithinBound = 1500ms;

std::shared_ptr<const platform::ProgramIdentities> blockOf(const std::filesystem::path& program) {
  struct stat status {};
  ::stat(program.c_str(), &status);
  auto identities = std::make_shared<platform::ProgramIdentities>();
  identities->owner = kOwner;
  identities->files.insert({status.st_dev, status.st_ino});
  identities->paths.insert(program.string());
  return identities;
}

class FanotifyGateStallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "gating execs needs root";
    if (::access("/usr/bin/bindfs", X_OK) != 0) GTEST_SKIP() << "no bindfs: run scripts/setup";
    ASSERT_TRUE(test::GateSandbox::enterOwnMountNamespace());
    sandbox_.emplace();
    ASSERT_TRUE(sandbox_->ready());
    blocked_ = sandbox_->program("blocked", "the blocked one");
    unrelated_ = sandbox_->program("unrelated", "root's own");
  }

  platform::FanotifyGateOptions options(std::vector<platform::fanotify::MarkTarget> extra = {}) {
    platform::FanotifyGateOptions options;
    options.targets = [base = sandbox_->targets(), extra] {
      auto targets = base();
      targets.insert(targets.end(), extra.begin(), extra.end());
      return targets;
    };
    options.digest = [](int) { return std::optional<platform::ContentDigest>{}; };
    // Every exec is asked about, so that each run of a program is one event.
    options.forgetAllowedFiles = false;
    options.log = log_;
    return options;
  }

  // The slowest of a few execs of root's own program while `stalling` waits.
  std::chrono::milliseconds slowestOfRoot() {
    std::chrono::milliseconds slowest{0};
    for (int i = 0; i < 5; ++i) {
      const auto run = test::runProgram(unrelated_, {0, 0});
      EXPECT_EQ(run.error, 0);
      slowest = std::max(slowest, run.took);
    }
    return slowest;
  }

  std::optional<test::GateSandbox> sandbox_;
  std::filesystem::path blocked_, unrelated_;
  std::shared_ptr<test::RecordingLog> log_ = std::make_shared<test::RecordingLog>();
};

// Another user leases a program of their own and runs it. The kernel's open of it for the gate
// fails at once instead of waiting out the lease; the gate stays in force.
TEST_F(FanotifyGateStallTest, ALeasedProgramHoldsNoOneElsesExec) {
  const auto leased = sandbox_->program("leased", "another user's, leased");
  ASSERT_EQ(::chown(leased.c_str(), kOther, kOther), 0);
  test::LeaseHolder lease(leased, kOther);
  ASSERT_TRUE(lease.held());
  auto gate = platform::makeFanotifyExecGate(options());
  gate->enforce(blockOf(blocked_));
  ASSERT_EQ(gate->state(), ExecDenialState::inForce);

  // Run by a third user, whose own exec may wait for the lease; the gate must not.
  auto leasedRun = std::async(std::launch::async, [&] {
    return test::runProgram(leased, {kThird, kThird});
  });
  std::this_thread::sleep_for(50ms);
  const auto slowest = slowestOfRoot();
  EXPECT_LT(slowest, kWithinBound);
  std::cout << "[ figure ] root's exec beside a leased program: slowest " << slowest.count()
            << " ms (gate bound 100 ms)\n";
  EXPECT_EQ(gate->state(), ExecDenialState::inForce) << "the lease tripped the watchdog";
  EXPECT_EQ(test::runProgram(blocked_, {kOwner, kOwner}).error, EPERM);
  gate->enforce(nullptr);
  EXPECT_EQ(leasedRun.wait_for(60s), std::future_status::ready);
}

// A FUSE mount that admits others, marked as the test's own file system (the gate never marks
// FUSE by itself), whose server stops. Another user's exec of a program there makes the kernel's
// open for the gate wait on the server; the watchdog, counting from the moment the event came,
// lets the rest through and the gate falls back.
TEST_F(FanotifyGateStallTest, AStalledFuseServerHoldsNoOneElsesExec) {
  const auto source = sandbox_->root() / "fuse-source";
  std::filesystem::create_directories(source);
  const auto program = sandbox_->program("on-fuse", "served by FUSE", source);
  test::StallingFuseMount fuse(source, sandbox_->root() / "fuse");
  ASSERT_TRUE(fuse.mounted());
  const auto onFuse = sandbox_->root() / "fuse" / "on-fuse";
  const platform::fanotify::MarkTarget fuseTarget{(sandbox_->root() / "fuse").string(),
                                                  fuse.device(), "tmpfs"};
  auto gate = platform::makeFanotifyExecGate(options({fuseTarget}));
  gate->enforce(blockOf(blocked_));
  ASSERT_EQ(gate->state(), ExecDenialState::inForce);
  // Served while the server answers: looked up and cached, so the next exec reaches the gate.
  ASSERT_EQ(test::runProgram(onFuse, {kOther, kOther}).error, 0);

  fuse.stall();
  auto stalledRun = std::async(std::launch::async, [&] {
    return test::runProgram(onFuse, {kOther, kOther});
  });
  std::this_thread::sleep_for(50ms);
  // Root's execs in a thread of their own: should they wait on the server, the server is let go
  // on before the test fails, so that nothing stays stuck.
  auto roots = std::async(std::launch::async, [this] { return slowestOfRoot(); });
  if (roots.wait_for(10s) != std::future_status::ready) {
    fuse.resume();
    FAIL() << "root's execs waited on the stalled FUSE server";
  }
  const auto slowest = roots.get();
  EXPECT_LT(slowest, kWithinBound);
  std::cout << "[ figure ] root's exec beside a stalled FUSE program: slowest " << slowest.count()
            << " ms (gate bound 100 ms)\n";
  EXPECT_EQ(gate->state(), ExecDenialState::notInForce)
      << "the stalled open never reached the gate, so this proved nothing";
  fuse.resume();
  EXPECT_EQ(stalledRun.wait_for(30s), std::future_status::ready);
  gate->enforce(nullptr);
}

}  // namespace
}  // namespace kolvex
