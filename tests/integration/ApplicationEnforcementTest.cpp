#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "enforcement/ApplicationRules.hpp"
#include "platform/linux/LinuxFactories.hpp"
#include "support/BuildPaths.hpp"
#include "support/ChildProcess.hpp"
#include "support/TempDir.hpp"

namespace kolvex {
namespace {

using namespace std::chrono_literals;
using test::ChildOptions;
using test::ChildProcess;
using test::endedBy;

constexpr uid_t kOwner = 65534;
constexpr uid_t kOtherUser = 65533;
constexpr double kStart = 800000000.0;

// Real bundles on disk whose executables are copies of sleep, run by real users.
class ApplicationEnforcementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip raised in SetUp also keeps the test body from running, so the bodies can rely on
    // being root.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to start processes as other users";
    // The children run as users other than root, who need search permission here to reach their
    // executables.
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
  }

  // A bundle at `relative` whose "Contents/MacOS/<executable>" is a copy of sleep.
  std::string bundle(const std::string& relative, const std::string& identifier,
                     const std::string& executable = "Game") {
    const std::filesystem::path root = dir / relative;
    // The plist names Game as the executable whatever file name the caller asks for, so a bundle
    // can run a program its own plist does not mention.
    test::writeFile(root / "Contents" / "Info.plist",
                    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                    "<plist version=\"1.0\"><dict>"
                    "<key>CFBundleIdentifier</key><string>" +
                        identifier +
                        "</string>"
                        "<key>CFBundleExecutable</key><string>Game</string>"
                        "</dict></plist>\n");
    return sleepCopy(root / "Contents" / "MacOS" / executable);
  }

  std::string sleepCopy(const std::filesystem::path& path,
                        const std::filesystem::path& program = "/usr/bin/sleep") {
    std::filesystem::create_directories(path.parent_path());
    // Without options copy_file throws when the target exists, so a test cannot build the same
    // executable path twice.
    std::filesystem::copy_file(program, path);
    return path.string();
  }

  void scan(double now) { rules.enforce(applications, kOwner, now); }

  // Unique per run, so no process of another test can match it.
  const std::string gameIdentifier = "test.kolvex.game" + std::to_string(::getpid());
  // The path is not below the temporary directory, so a match in these tests has to come from the
  // identifier.
  std::vector<FocusApplication> applications{
      {.bundleIdentifier = gameIdentifier, .name = "Game", .path = "/Applications/Game.app"}};
  test::TempDir dir;
  std::shared_ptr<platform::ProcessTable> processes = platform::makeLinuxProcessTable();
  std::shared_ptr<platform::BundleReader> bundles = platform::makeLinuxBundleReader();
  // Declared after the two pointers it is built from, because members are initialised in order of
  // declaration.
  ApplicationRules rules{*processes, *bundles};
};

TEST_F(ApplicationEnforcementTest, TerminatesTheOwnersBlockedApplicationsOnly) {
  const std::string game = bundle("Applications/Game.app", gameIdentifier);
  const ChildOptions owner{.realUid = kOwner, .effectiveUid = kOwner};
  struct Case {
    const char* name;
    std::string executable;
    ChildOptions options;
    bool terminated;
  };
  const std::vector<Case> cases{
      {"the owner runs the blocked application", game, owner, true},
      {"a copy installed elsewhere",
       bundle("Users/me/Game Copy.app", gameIdentifier, "Game\xFF odd) name"), owner, true},
      {"an auxiliary application inside it",
       bundle("Applications/Game.app/Contents/Helpers/Helper.app", "test.kolvex.helper"), owner,
       true},
      {"another user runs it", game,
       ChildOptions{.realUid = kOtherUser, .effectiveUid = kOtherUser}, false},
      {"run with the owner's effective user only", game,
       ChildOptions{.realUid = kOtherUser, .effectiveUid = kOwner}, true},
      // /proc shows the effective user, another's: such a process is passed over at once. Only a
      // program made setuid by that other user could run so.
      {"run with the owner's real user only, as another user", game,
       ChildOptions{.realUid = kOwner, .effectiveUid = kOtherUser}, false},
      {"inside a protected application",
       bundle("Applications/Kolvex.app/Contents/Library/Game.app", gameIdentifier), owner, false},
      {"another application", bundle("Applications/Other.app", "test.kolvex.other"), owner, false},
      {"a command-line tool", sleepCopy(dir / "bin" / "Game"), owner, false},
  };
  bundle("Applications/Kolvex.app", "com.orvane.kolvexapp");

  std::vector<ChildProcess> children;
  for (const Case& c : cases) {
    children.push_back(ChildProcess::start(c.executable, {"60"}, c.options));
    ASSERT_GT(children.back().pid(), 0) << c.name;
  }
  scan(kStart);
  for (std::size_t index = 0; index < cases.size(); ++index) {
    SCOPED_TRACE(cases[index].name);
    if (cases[index].terminated) {
      EXPECT_TRUE(endedBy(children[index].waitForExit(5s), SIGTERM));
    }
  }
  scan(kStart + 2.0);
  EXPECT_EQ(rules.requestedCount(), 0u);
  for (std::size_t index = 0; index < cases.size(); ++index) {
    SCOPED_TRACE(cases[index].name);
    if (cases[index].terminated) continue;
    EXPECT_TRUE(children[index].running());
    EXPECT_TRUE(endedBy(children[index].stop(), SIGKILL));
  }
}

TEST_F(ApplicationEnforcementTest, TerminatesAnApplicationWhoseMainThreadHasExited) {
  const auto game = dir / "Applications/Game.app/Contents/MacOS/Game";
  // The plist is needed but not the copy of sleep, so that goes under another name and leaves Game
  // free for the next copy.
  bundle("Applications/Game.app", gameIdentifier, "Unused");
  sleepCopy(game, KOLVEX_BINARY_DIR "/tests/leader-exits");
  ChildProcess child =
      ChildProcess::start(game, {"60"}, ChildOptions{.realUid = kOwner, .effectiveUid = kOwner});
  ASSERT_GT(child.pid(), 0);
  // Waits until the main thread is gone: from then on only the other thread names the file.
  const auto exe = "/proc/" + std::to_string(child.pid()) + "/exe";
  // Real time: another process's thread exits when it will.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  std::error_code unreadable;
  while ((void)std::filesystem::read_symlink(exe, unreadable), !unreadable) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the main thread did not exit";
    std::this_thread::sleep_for(1ms);
  }
  // The link also becomes unreadable when the whole process has ended, so this makes sure a thread
  // is still alive.
  ASSERT_TRUE(child.running());

  EXPECT_EQ(processes->executablePath(child.pid()), game.string());
  scan(kStart);
  EXPECT_TRUE(endedBy(child.waitForExit(5s), SIGTERM));
}

TEST_F(ApplicationEnforcementTest, KillsAnApplicationThatIgnoresTermination) {
  const std::string game = bundle("Applications/Game.app", gameIdentifier);
  ChildProcess stubborn = ChildProcess::start(
      game, {"60"},
      ChildOptions{.realUid = kOwner, .effectiveUid = kOwner, .ignoreTerminate = true});
  ASSERT_GT(stubborn.pid(), 0);

  scan(kStart);
  EXPECT_EQ(rules.requestedCount(), 1u);
  // 1.9 s after the request is still within the grace period; exactly 2.0 s, in the next scan, is
  // enough for SIGKILL.
  scan(kStart + 1.9);
  EXPECT_TRUE(stubborn.running());

  scan(kStart + 2.0);
  EXPECT_TRUE(endedBy(stubborn.waitForExit(5s), SIGKILL));
  scan(kStart + 3.0);
  EXPECT_EQ(rules.requestedCount(), 0u);
}

// A determined owner runs the game as one of their subordinate user IDs, in a user namespace
// of their own mapped by newuidmap. newuidmap reads /etc/subuid; the test gives it a file of its
// own, bound over it in a mount namespace of the test's, and the process table the same file.
TEST_F(ApplicationEnforcementTest, ClosesTheGameRunAsASubordinateUserId) {
  if (::access("/usr/bin/newuidmap", X_OK) != 0) GTEST_SKIP() << "needs newuidmap (uidmap)";
  const std::string game = bundle("Applications/Game.app", gameIdentifier);
  test::writeFile(dir / "subuid", "nobody:300000:65536\n");
  test::writeFile(dir / "subgid", "nobody:300000:65536\n");
  test::writeFile(dir / "none", "");
  const std::string asSubordinate =
      "mount --bind " + (dir / "subuid").string() + " /etc/subuid && mount --bind " +
      (dir / "subgid").string() +
      " /etc/subgid && exec setpriv --reuid=65534 --regid=65534 --clear-groups unshare --user "
      "--map-users=auto --map-groups=auto --setuid 5 --setgid 5 -- " +
      game + " 60";
  for (const bool ranges : {true, false}) {
    SCOPED_TRACE(ranges ? "with the owner's ranges" : "without them");
    const auto table = platform::makeLinuxProcessTable(dir / (ranges ? "subuid" : "none"));
    ApplicationRules subordinateRules(*table, *bundles);
    ChildProcess chain = ChildProcess::start(
        "/usr/bin/unshare", {"--mount", "--propagation", "private", "sh", "-c", asSubordinate},
        ChildOptions{});
    ASSERT_GT(chain.pid(), 0);
    // The game runs once newuidmap has mapped the namespace.
    std::optional<int> status;
    for (int tick = 0; tick < 50 && !status; ++tick) {
      subordinateRules.enforce(applications, kOwner, kStart + tick * 0.1);
      status = chain.waitForExit(100ms);
    }
    EXPECT_EQ(status.has_value(), ranges);
    if (ranges) {
      EXPECT_TRUE(endedBy(status, SIGTERM)) << (status ? *status : -1);
    }
  }
}

}  // namespace
}  // namespace kolvex
