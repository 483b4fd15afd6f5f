#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/BuildPaths.hpp"
#include "support/ChildProcess.hpp"
#include "support/ControlGroups.hpp"
#include "support/DesktopFixture.hpp"
#include "support/DesktopRulesFixture.hpp"

namespace kolvex {
namespace {

using namespace std::chrono_literals;
using test::ChildOptions;
using test::ChildProcess;
using test::ControlGroups;
using test::DesktopFixture;
using test::endedBy;
using test::gone;
using test::kAsOwner;
using test::kOwner;
using test::kStart;
using test::unifiedHierarchy;
using test::waitForProgram;

constexpr uid_t kOtherUser = 65533;

// Waits until the main thread of `pid` has exited: its program can no longer be read through
// it, while another thread runs on.
bool waitForLeaderExit(pid_t pid) {
  return test::waitFor([pid] { return test::exeOf(pid).empty(); });
}

class DesktopEnforcementTest : public test::DesktopRulesFixture {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to start processes and make control groups";
    const auto root = unifiedHierarchy();
    if (!root) GTEST_SKIP() << "no unified control group hierarchy";
    // Made here and not as a plain member, because the hierarchy's root is known only once the
    // check above has passed.
    groups = std::make_unique<ControlGroups>(*root);
    if (!groups->usable()) GTEST_SKIP() << "cannot make control groups";
    // A script that no blocked entry names, to be run by the same interpreter as the blocked notes
    // script.
    test::writeFile(tree.dir / "opt" / "other" / "other.py", "import time\ntime.sleep(3600)\n");
    std::filesystem::permissions(tree.dir / "opt" / "other", std::filesystem::perms(0755));
  }

  // Each identifier is the file name of its entry without ".desktop". Two entries are installed
  // for the system and one in the user's home.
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

  std::unique_ptr<ControlGroups> groups;
};

TEST_F(DesktopEnforcementTest, TerminatesTheProcessesOfBlockedDesktopApplicationsOnly) {
  const ChildOptions& owner = kAsOwner;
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
      {"the script app run by python3", python, {notes}, owner, "", true},
      {"the game started from a terminal, in its scope",
       tree.game().string(),
       {"60"},
       owner,
       "app-gnome-org.gnome.Terminal-43.scope",
       true},
      {"python3 running another script", python, {otherScript}, owner, "", false},
      {"a program in /usr/bin", sleep, {"60"}, owner, "", false},
      {"the game's helper started on its own",
       tree.gameHelper().string(),
       {"60"},
       owner,
       "",
       false},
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

// What a user tries first to run a blocked application after all: each is closed. The block's
// identities are read before the game's folder is renamed.
TEST_F(DesktopEnforcementTest, ClosesTheApplicationHoweverItIsStarted) {
  const ChildOptions& owner = kAsOwner;
  rules.enforce(blocked(), kOwner, kStart - 10.0);
  ASSERT_TRUE(rules.programIdentities());
  const auto moved = tree.dir / "opt" / "moved";
  std::filesystem::rename(tree.dir / "opt" / "game", moved);
  const std::string game = (moved / "game").string();
  std::filesystem::permissions(tree.notesScript(), std::filesystem::perms(0755));
  const auto copies = tree.dir / "copies";
  std::filesystem::create_directories(copies);
  std::filesystem::copy_file(game, copies / "fg");
  std::filesystem::copy_file(tree.notesScript(), copies / "n.py");
  std::filesystem::create_symlink(tree.notesScript(), copies / "link.py");
  // A program named like an interpreter whose main thread exits at once; its live thread
  // keeps the arguments.
  std::filesystem::create_directories(tree.dir / "interpreter");
  std::filesystem::copy_file(KOLVEX_BINARY_DIR "/tests/leader-exits",
                             tree.dir / "interpreter" / "python3");
  const std::string notes = tree.notesScript().string();
  const std::string python = "/usr/bin/python3";
  const std::string sh = "/bin/sh";
  struct Case {
    const char* name;
    std::string executable;
    std::vector<std::string> arguments;
    std::string runs;  // the program it goes on to exec, when it does
    bool terminated;
  };
  const std::vector<Case> cases{
      {"a copy of the game elsewhere", (copies / "fg").string(), {"60"}, "", true},
      {"the game after its folder was renamed", game, {"60"}, "", true},
      {"the game through the dynamic loader",
       "/lib64/ld-linux-x86-64.so.2",
       {game, "60"},
       "",
       true},
      {"the game from a memory file",
       python,
       {"-c",
        "import os, sys\nfd = os.memfd_create('fg', 0)\nos.write(fd, open(sys.argv[1], "
        "'rb').read())\nos.execv('/proc/self/fd/%d' % fd, ['fg', '60'])",
        game},
       "/memfd:",
       true},
      {"the script relative to the working folder",
       sh,
       {"-c", "cd " + (tree.dir / "opt").string() + " && exec python3 notes/notes.py"},
       "/usr/bin/python3",
       true},
      {"the script run as ./notes.py",
       sh,
       {"-c", "cd " + (tree.dir / "opt" / "notes").string() + " && exec ./notes.py"},
       "/usr/bin/python3",
       true},
      {"a link to the script", python, {(copies / "link.py").string()}, "", true},
      {"an option with a value before the script", python, {"-W", "ignore", notes}, "", true},
      {"a copy of the script", python, {(copies / "n.py").string()}, "", true},
      {"the script on standard input",
       sh,
       {"-c", "exec python3 - < " + notes},
       "/usr/bin/python3",
       true},
      {"the script app after its main thread exited",
       (tree.dir / "interpreter" / "python3").string(),
       {notes, "60"},
       "",
       true},
      {"python3 running code of its own", python, {"-c", "import time; time.sleep(60)"}, "", false},
      {"the dynamic loader running another program",
       "/lib64/ld-linux-x86-64.so.2",
       {"/usr/bin/sleep", "60"},
       "",
       false},
  };
  std::vector<ChildProcess> children;
  for (const Case& c : cases) {
    children.push_back(ChildProcess::start(c.executable, c.arguments, owner));
    ASSERT_GT(children.back().pid(), 0) << c.name;
    if (!c.runs.empty()) {
      ASSERT_TRUE(waitForProgram(children.back().pid(), c.runs)) << c.name;
    }
    if (c.executable.ends_with("interpreter/python3")) {
      ASSERT_TRUE(waitForLeaderExit(children.back().pid())) << c.name;
    }
  }
  rules.enforce(blocked(), kOwner, kStart);
  for (std::size_t index = 0; index < cases.size(); ++index) {
    SCOPED_TRACE(cases[index].name);
    test::expectClosedOnlyIfBlocked(children[index], cases[index].terminated);
  }
}

// A launcher script that starts a helper, then, asked to quit, execs the application's real
// program: the helper from the app's folder joins the block's identities; what the launcher runs
// once asked is closed with it but not learned. What the script runs from the system's command
// folders does not join them either.
TEST_F(DesktopEnforcementTest, LearnsTheHelperButNotWhatTheLauncherRunsOnceAsked) {
  const ChildOptions& owner = kAsOwner;
  const auto suite = tree.dir / "opt" / "suite";
  DesktopFixture::sleepProgram(suite / "real", "real");
  DesktopFixture::sleepProgram(suite / "helper", "helper");
  ASSERT_EQ(::mkfifo((suite / "go").c_str(), 0666), 0);
  test::writeFile(suite / "launch", "#!/bin/sh\n" + (suite / "helper").string() +
                                        " 60 &\n/usr/bin/sleep 60 &\ntrap '' TERM\nread line < " +
                                        (suite / "go").string() + "\nexec " +
                                        (suite / "real").string() + " 60\n");
  std::filesystem::permissions(suite / "launch", std::filesystem::perms(0755));
  tree.system("suite.desktop", DesktopFixture::entry("Suite", (suite / "launch").string()));
  const std::vector<FocusApplication> block{
      {.bundleIdentifier = "suite",
       .name = "Suite",
       .path = (tree.systemApplications() / "suite.desktop").string()}};

  ChildProcess launcher = ChildProcess::start((suite / "launch").string(), {}, owner);
  ASSERT_GT(launcher.pid(), 0);
  const pid_t helper = test::childRunning(launcher.pid(), (suite / "helper").string());
  ASSERT_GT(helper, 0);
  ASSERT_GT(test::childRunning(launcher.pid(), "/usr/bin/sleep"), 0);
  ChildProcess command = ChildProcess::start("/usr/bin/sleep", {"60"}, owner);

  // The launcher matches by its script and ignores SIGTERM; its helper is learned as its child.
  rules.enforce(block, kOwner, kStart);
  EXPECT_TRUE(gone(helper));
  EXPECT_TRUE(launcher.running());
  ChildProcess helperAgain = ChildProcess::start((suite / "helper").string(), {"60"}, owner);
  { std::ofstream(suite / "go") << "go\n"; }
  ASSERT_TRUE(waitForProgram(launcher.pid(), (suite / "real").string()));
  // The same instance now runs the real program, since it was asked to quit: closed with it.
  rules.enforceProcess(block, kOwner, launcher.pid(), kStart + 0.5);
  ChildProcess direct = ChildProcess::start((suite / "real").string(), {"60"}, owner);
  rules.enforce(block, kOwner, kStart + 1.0);
  EXPECT_TRUE(endedBy(helperAgain.waitForExit(5s), SIGTERM)) << "the helper was learned";
  EXPECT_FALSE(direct.waitForExit(100ms)) << "what the launcher ran once asked is not learned";
  EXPECT_TRUE(command.running()) << "a system command the launcher ran is not learned";
  rules.enforce(block, kOwner, kStart + 2.5);
  EXPECT_TRUE(endedBy(launcher.waitForExit(5s), SIGKILL));
  EXPECT_TRUE(command.running());
  EXPECT_TRUE(direct.running());
}

// An app whose quit handler execs a general tool of the user's (a sync tool in ~/.local/bin):
// the app's instance is closed, tool and all, but the tool is not learned, so another app's use
// of it lives on.
TEST_F(DesktopEnforcementTest, QuitHandlersToolLivesOnForOtherApps) {
  const auto app = tree.dir / "opt" / "writer";
  const auto tools = tree.homeDirectory() / ".local" / "bin";
  std::filesystem::create_directories(app);
  std::filesystem::create_directories(tools);
  for (const auto& folder : {app, tools}) {
    std::filesystem::permissions(folder, std::filesystem::perms(0755));
  }
  DesktopFixture::sleepProgram(tools / "sync", "sync");
  // Where the app says it is ready for SIGTERM: a folder of the owner's.
  const auto state = tree.dir / "state";
  std::filesystem::create_directories(state);
  ASSERT_EQ(::chown(state.c_str(), kOwner, 65534), 0);
  test::writeFile(app / "writer.py",
                  "import os, signal, time\n"
                  "def quit(*_):\n"
                  "    os.execv('" +
                      (tools / "sync").string() +
                      "', ['sync', '60'])\n"
                      "signal.signal(signal.SIGTERM, quit)\n"
                      "open('" +
                      (state / "ready").string() +
                      "', 'w').write('ready\\n')\n"
                      "time.sleep(60)\n");
  tree.system("writer.desktop",
              DesktopFixture::entry("Writer", "python3 " + (app / "writer.py").string()));
  const std::vector<FocusApplication> block{
      {.bundleIdentifier = "writer",
       .name = "Writer",
       .path = (tree.systemApplications() / "writer.desktop").string()}};

  ChildProcess writer =
      ChildProcess::start("/usr/bin/python3", {(app / "writer.py").string()}, kAsOwner);
  ASSERT_GT(writer.pid(), 0);
  ASSERT_TRUE(test::waitFor([&] { return std::filesystem::exists(state / "ready"); }));
  rules.enforce(block, kOwner, kStart);
  ASSERT_TRUE(waitForProgram(writer.pid(), (tools / "sync").string()));
  // The report of its exec, then another app's run of the same tool.
  rules.enforceProcess(block, kOwner, writer.pid(), kStart + 0.5);
  ChildProcess otherSync = ChildProcess::start((tools / "sync").string(), {"60"}, kAsOwner);
  rules.enforce(block, kOwner, kStart + 1.0);
  EXPECT_FALSE(otherSync.waitForExit(100ms)) << "the quit handler's tool is not the app";
  rules.enforce(block, kOwner, kStart + 2.5);
  EXPECT_TRUE(endedBy(writer.waitForExit(5s), SIGKILL)) << "the app's instance is closed";
  rules.enforce(block, kOwner, kStart + 3.5);
  EXPECT_TRUE(otherSync.running());
}

// A launcher script in the app's scope that starts a tool of the user's and execs the app's
// real program from another folder of the user's: the real program, which the scope's main
// process became by its own exec before it was asked to quit, is learned, whether the exec came
// before the block or during it (then seen at the report of the exec); the tool, which the app
// started, is closed in the scope but not learned.
TEST_F(DesktopEnforcementTest, LearnsWhatTheScopesMainProcessBecameBeforeItWasAsked) {
  const auto suite = tree.dir / "opt" / "suite";
  const auto games = tree.homeDirectory() / "games";
  const auto tools = tree.homeDirectory() / ".local" / "bin";
  for (const auto& folder : {suite, games, tools}) {
    std::filesystem::create_directories(folder);
    std::filesystem::permissions(folder, std::filesystem::perms(0755));
  }
  DesktopFixture::sleepProgram(games / "real", "real");
  DesktopFixture::sleepProgram(tools / "tool", "tool");
  ASSERT_EQ(::mkfifo((suite / "go").c_str(), 0666), 0);
  test::writeFile(suite / "launch", "#!/bin/sh\nread line < " + (suite / "go").string() + "\n" +
                                        (tools / "tool").string() + " 60 &\nexec " +
                                        (games / "real").string() + " 60\n");
  std::filesystem::permissions(suite / "launch", std::filesystem::perms(0755));
  tree.system("suite.desktop", DesktopFixture::entry("Suite", (suite / "launch").string()));
  const std::vector<FocusApplication> block{
      {.bundleIdentifier = "suite",
       .name = "Suite",
       .path = (tree.systemApplications() / "suite.desktop").string()}};

  int scope = 60;
  for (const bool duringBlock : {false, true}) {
    SCOPED_TRACE(duringBlock ? "exec during the block" : "exec before the block");
    ApplicationRules caseRules{*processes, *bundles, reader.get(), digester.get()};
    if (duringBlock) caseRules.enforce(block, kOwner, kStart);
    // Started as from the menu: in the app's scope before the script goes on.
    ChildProcess launcher = ChildProcess::start((suite / "launch").string(), {}, kAsOwner);
    ASSERT_GT(launcher.pid(), 0);
    ASSERT_TRUE(
        groups->move(launcher.pid(), "app-gnome-suite-" + std::to_string(scope++) + ".scope"));
    { std::ofstream(suite / "go") << "go\n"; }
    ASSERT_TRUE(waitForProgram(launcher.pid(), (games / "real").string()));
    const pid_t tool = test::childRunning(launcher.pid(), (tools / "tool").string());
    ASSERT_GT(tool, 0);
    if (duringBlock) {
      // The report of the tool's start may come first.
      caseRules.enforceProcess(block, kOwner, tool, kStart + 0.4);
      caseRules.enforceProcess(block, kOwner, launcher.pid(), kStart + 0.5);
    } else {
      caseRules.enforce(block, kOwner, kStart);
    }
    EXPECT_TRUE(endedBy(launcher.waitForExit(5s), SIGTERM));

    ChildProcess real = ChildProcess::start((games / "real").string(), {"60"}, kAsOwner);
    ChildProcess otherTool = ChildProcess::start((tools / "tool").string(), {"60"}, kAsOwner);
    caseRules.enforce(block, kOwner, kStart + 1.0);
    EXPECT_TRUE(gone(tool)) << "the tool is closed in the app's scope";
    EXPECT_TRUE(endedBy(real.waitForExit(5s), SIGTERM)) << "the real program was learned";
    EXPECT_FALSE(otherTool.waitForExit(100ms)) << "the tool the app started is not learned";
  }
}

// A Flatpak's process known by the file its sandbox carries, after it left the app's scope:
// a root of its own holding "/.flatpak-info". A link there is not followed.
TEST_F(DesktopEnforcementTest, FlatpakKnownByItsSandbox) {
  const auto sandbox = [&](const std::string& name, const std::string& application, bool link) {
    const auto root = tree.dir / name;
    std::filesystem::create_directories(root / "usr");
    for (const char* below : {"bin", "lib", "lib64"}) {
      std::filesystem::create_symlink(std::string("usr/") + below, root / below);
    }
    const std::string info = "[Application]\nname=" + application + "\n";
    if (link) {
      test::writeFile(root / "data" / "info", info);
      std::filesystem::create_symlink("data/info", root / ".flatpak-info");
    } else {
      test::writeFile(root / ".flatpak-info", info);
    }
    std::filesystem::permissions(root, std::filesystem::perms(0755));
    const std::string user = std::to_string(kOwner) + ":" + std::to_string(kOwner);
    return ChildProcess::start("/usr/bin/unshare", {"--mount", "/bin/sh", "-c",
                                                    "mount --bind /usr " + (root / "usr").string() +
                                                        " && exec chroot --userspec=" + user + " " +
                                                        root.string() + " /usr/bin/sleep 60"});
  };
  struct Case {
    const char* name;
    ChildProcess child;
    bool terminated;
  };
  Case cases[] = {
      {"the blocked Flatpak", sandbox("chat", "org.example.Chat", false), true},
      {"another Flatpak", sandbox("other", "org.example.Other", false), false},
      {"a link to the blocked Flatpak's file", sandbox("linked", "org.example.Chat", true), false},
  };
  for (Case& c : cases) {
    ASSERT_GT(c.child.pid(), 0) << c.name;
    // Seen from outside, its program lies below its own root.
    ASSERT_TRUE(waitForProgram(c.child.pid(), tree.dir.path().string())) << c.name;
  }
  rules.enforce(blocked(), kOwner, kStart);
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::expectClosedOnlyIfBlocked(c.child, c.terminated);
  }
}

// A unit name that reads as a protected application's is that application's, even when a
// user's entry makes another reading of it a blocked one.
TEST_F(DesktopEnforcementTest, ProtectedScopeUnderEveryReading) {
  tree.home("gnome-org.gnome.Console.desktop",
            DesktopFixture::entry("Console", tree.gameHelper().string()));
  const std::vector<FocusApplication> block{
      {.bundleIdentifier = "gnome-org.gnome.Console",
       .name = "Console",
       .path = (tree.homeApplications() / "gnome-org.gnome.Console.desktop").string()}};
  ChildProcess console = ChildProcess::start("/usr/bin/sleep", {"60"}, kAsOwner);
  ASSERT_TRUE(groups->move(console.pid(), "app-gnome-org.gnome.Console-47.scope"));
  rules.enforce(block, kOwner, kStart);
  EXPECT_FALSE(console.waitForExit(200ms));
}

// A web app's entry that reached a block all the same (the start refuses it) names the browser
// with an argument: the browser, with every other window, lives on.
TEST_F(DesktopEnforcementTest, WebAppEntryLeavesItsBrowser) {
  const auto browser = tree.dir / "opt" / "browser" / "browser";
  DesktopFixture::sleepProgram(browser, "browser");
  tree.system("browser.desktop", DesktopFixture::entry("Browser", browser.string() + " %U"));
  tree.home("webapp.desktop", DesktopFixture::entry("Mail", browser.string() + " --app-id=mail"));
  const std::vector<FocusApplication> block{
      {.bundleIdentifier = "webapp",
       .name = "Mail",
       .path = (tree.homeApplications() / "webapp.desktop").string()}};
  ChildProcess running = ChildProcess::start(browser.string(), {"60"}, kAsOwner);
  rules.enforce(block, kOwner, kStart);
  EXPECT_FALSE(running.waitForExit(200ms));
}

}  // namespace
}  // namespace kolvex
