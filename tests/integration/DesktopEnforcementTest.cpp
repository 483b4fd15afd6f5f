#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "enforcement/ApplicationRules.hpp"
#include "platform/linux/LinuxDesktopEntryReader.hpp"
#include "platform/linux/LinuxFactories.hpp"
#include "support/ChildProcess.hpp"
#include "support/ControlGroups.hpp"
#include "support/DesktopFixture.hpp"

namespace kolvex {
namespace {

using namespace std::chrono_literals;
using test::ChildOptions;
using test::ChildProcess;
using test::ControlGroups;
using test::DesktopFixture;
using test::unifiedHierarchy;

constexpr uid_t kOwner = DesktopFixture::kUser;
constexpr uid_t kOtherUser = 65533;
constexpr double kStart = 800000000.0;

bool endedBy(const std::optional<int>& status, int signal) {
  return status && WIFSIGNALED(*status) && WTERMSIG(*status) == signal;
}

class DesktopEnforcementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to start processes and make control groups";
    const auto root = unifiedHierarchy();
    if (!root) GTEST_SKIP() << "no unified control group hierarchy";
    groups = std::make_unique<ControlGroups>(*root);
    if (!groups->usable()) GTEST_SKIP() << "cannot make control groups";
    test::writeFile(tree.dir / "opt" / "other" / "other.py", "import time\ntime.sleep(3600)\n");
    std::filesystem::permissions(tree.dir / "opt" / "other", std::filesystem::perms(0755));
  }

  std::vector<FocusApplication> blocked() const {
    const auto sys = tree.systemApplications();
    return {
        {.bundleIdentifier = "org.example.Game",
         .name = "Game",
         .path = (sys / "org.example.Game.desktop").string()},
        {.bundleIdentifier = "org.example.Chat",
         .name = "Chat",
         .path = (sys / "org.example.Chat.desktop").string()},
        {.bundleIdentifier = "notes",
         .name = "Notes",
         .path = (tree.homeApplications() / "notes.desktop").string()},
    };
  }

  DesktopFixture tree;
  std::unique_ptr<ControlGroups> groups;
  std::shared_ptr<platform::ProcessTable> processes = platform::makeLinuxProcessTable();
  std::shared_ptr<platform::BundleReader> bundles = platform::makeLinuxBundleReader();
  std::shared_ptr<platform::DesktopEntryReader> reader =
      platform::makeLinuxDesktopEntryReader(tree.locations());
  ApplicationRules rules{*processes, *bundles, reader.get()};
};

TEST_F(DesktopEnforcementTest, TerminatesTheProcessesOfBlockedDesktopApplicationsOnly) {
  const ChildOptions owner{.realUid = kOwner, .effectiveUid = kOwner};
  const ChildOptions other{.realUid = kOtherUser, .effectiveUid = kOtherUser};
  const std::string sleep = "/usr/bin/sleep";
  const std::string python = "/usr/bin/python3";
  const std::string notes = tree.notesScript().string();
  const std::string otherScript = (tree.dir / "opt" / "other" / "other.py").string();
  struct Case {
    const char* name;
    std::string executable;
    std::vector<std::string> arguments;
    ChildOptions options;
    std::string unit;  // empty: the test's own group
    bool terminated;
  };
  const std::vector<Case> cases{
      {"in the game's desktop scope",
       sleep,
       {"60"},
       owner,
       "app-gnome-org.example.Game-41.scope",
       true},
      {"in the chat's Flatpak scope",
       sleep,
       {"60"},
       owner,
       "app-flatpak-org.example.Chat-42.scope",
       true},
      {"a helper beside the game's program", tree.gameHelper().string(), {"60"}, owner, "", true},
      {"the script app run by python3", python, {notes}, owner, "", true},
      {"the game started from a terminal, in its scope",
       tree.game().string(),
       {"60"},
       owner,
       "app-gnome-org.gnome.Terminal-43.scope",
       true},
      {"python3 running another script", python, {otherScript}, owner, "", false},
      {"a program in /usr/bin", sleep, {"60"}, owner, "", false},
      {"another Flatpak app",
       sleep,
       {"60"},
       owner,
       "app-flatpak-org.example.Other-44.scope",
       false},
      {"the protected terminal in the game's scope",
       tree.terminal().string(),
       {"60"},
       owner,
       "app-gnome-org.example.Game-45.scope",
       false},
      {"another user in the game's scope",
       sleep,
       {"60"},
       other,
       "app-gnome-org.example.Game-46.scope",
       false},
      {"another user running the game", tree.game().string(), {"60"}, other, "", false},
  };
  std::vector<ChildProcess> children;
  for (const Case& c : cases) {
    children.push_back(ChildProcess::start(c.executable, c.arguments, c.options));
    ASSERT_GT(children.back().pid(), 0) << c.name;
    if (!c.unit.empty()) {
      ASSERT_TRUE(groups->move(children.back().pid(), c.unit)) << c.name;
    }
  }
  rules.enforce(blocked(), kOwner, kStart);
  for (std::size_t index = 0; index < cases.size(); ++index) {
    SCOPED_TRACE(cases[index].name);
    if (cases[index].terminated) {
      EXPECT_TRUE(endedBy(children[index].waitForExit(5s), SIGTERM));
    }
  }
  rules.enforce(blocked(), kOwner, kStart + 2.0);
  for (std::size_t index = 0; index < cases.size(); ++index) {
    SCOPED_TRACE(cases[index].name);
    if (cases[index].terminated) continue;
    EXPECT_TRUE(children[index].running());
    EXPECT_TRUE(endedBy(children[index].stop(), SIGKILL));
  }
}

}  // namespace
}  // namespace kolvex
