// Apps that a shared runtime or store launcher runs (Wine, Electron, Steam, AppImage), closed by
// what their real processes carry wherever they were started; and the bystanders that closing
// an app must leave alone: another entry's identical launcher, a bundled copy of a system tool,
// a tool the app ran. Longer than most files: the cases share one fixture of real processes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/BuildPaths.hpp"
#include "support/ChildProcess.hpp"
#include "support/DesktopFixture.hpp"
#include "support/DesktopRulesFixture.hpp"

namespace kolvex {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;
using test::childRunning;
using test::DesktopFixture;
using test::endedBy;
using test::exeOf;
using test::gone;
using test::kAsOwner;
using test::kOwner;
using test::kStart;
using test::maps;
using test::waitFor;

class LauncherEnforcementTest : public test::DesktopRulesFixture {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to start processes of another user";
  }

  void ownFolder(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    for (auto at = folder; at != tree.dir.path() && at.has_relative_path(); at = at.parent_path()) {
      ASSERT_EQ(::chown(at.c_str(), kOwner, kOwner), 0);
      std::filesystem::permissions(at, std::filesystem::perms(0755));
      if (at == tree.homeDirectory()) break;
    }
  }

  void ownFile(const std::filesystem::path& path, const std::string& content) {
    ownFolder(path.parent_path());
    test::writeFile(path, content);
    ASSERT_EQ(::chown(path.c_str(), kOwner, kOwner), 0);
  }

  std::filesystem::path runtime(const std::string& relative) {
    const auto path = tree.dir / relative;
    std::filesystem::create_directories(path.parent_path());
    std::filesystem::copy_file(KOLVEX_BINARY_DIR "/tests/runtime-standin", path);
    return path;
  }

  FocusApplication entry(const std::string& id, const std::string& name, const std::string& exec) {
    tree.system(id + ".desktop", DesktopFixture::entry(name, exec));
    return {.bundleIdentifier = id,
            .name = name,
            .path = (tree.systemApplications() / (id + ".desktop")).string()};
  }

  // `program` run through env with `variables` set; returns once it runs `program`.
  static ChildProcess withEnvironment(std::vector<std::string> variables,
                                      const std::string& program,
                                      std::vector<std::string> arguments) {
    variables.push_back(program);
    variables.insert(variables.end(), arguments.begin(), arguments.end());
    ChildProcess child = ChildProcess::start("/usr/bin/env", variables, kAsOwner);
    if (child.pid() > 0 && !waitFor([&] { return exeOf(child.pid()) == program; })) child.stop();
    return child;
  }
};

TEST_F(LauncherEnforcementTest, ClosesWhatTheLaunchersRunWhereverItStarts) {
  const std::string wine = runtime("bin/wine").string();
  const std::string preloader = runtime("wine/wine64-preloader").string();
  const std::string electron = runtime("bin/electron").string();
  const std::string steam = runtime("bin/steam").string();
  const auto home = tree.homeDirectory();
  const auto gameExe = home / ".wine" / "drive_c" / "Game" / "game.exe";
  ownFile(gameExe, "MZ the game\n");
  ownFile(home / ".wine" / "drive_c" / "Other" / "other.exe", "MZ another program\n");
  ownFile(tree.dir / "copies" / "g.exe", "MZ the game\n");
  test::writeFile(tree.dir / "opt" / "chat" / "resources" / "app.asar", "chat archive\n");
  test::writeFile(tree.dir / "opt" / "other" / "resources" / "app.asar", "other archive\n");
  test::writeFile(tree.dir / "opt" / "folderapp" / "package.json", "{\"name\": \"folder\"}\n");
  // Steam's own library lists a second one, where the game is installed.
  const auto library = home / "games";
  ownFile(home / ".local" / "share" / "Steam" / "steamapps" / "libraryfolders.vdf",
          "\"libraryfolders\"\n{\n\t\"1\"\n\t{\n\t\t\"path\"\t\t\"" + library.string() +
              "\"\n\t}\n}\n");
  ownFile(library / "steamapps" / "appmanifest_620.acf",
          "\"AppState\"\n{\n\t\"appid\"\t\"620\"\n\t\"installdir\"\t\"Portal 2\"\n}\n");
  ownFolder(library / "steamapps" / "common" / "Portal 2");
  DesktopFixture::sleepProgram(library / "steamapps" / "common" / "Portal 2" / "portal2", "p2");
  DesktopFixture::sleepProgram(library / "steamapps" / "common" / "Other" / "other", "other");
  const auto image = tree.dir / "opt" / "apps" / "Chat.AppImage";
  DesktopFixture::sleepProgram(image, "appimage");
  DesktopFixture::sleepProgram(tree.dir / "opt" / "apps" / "Other.AppImage", "other image");
  for (const char* folder : {"opt/chat", "opt/chat/resources", "opt/folderapp", "opt/apps"}) {
    std::filesystem::permissions(tree.dir / folder, std::filesystem::perms(0755));
  }

  const std::vector<FocusApplication> block{
      entry("wine-game", "Wine Game", wine + " start /unix " + gameExe.string()),
      entry("chat", "Chat", electron + " " + (tree.dir / "opt/chat/resources/app.asar").string()),
      entry("folder", "Folder",
            electron + " --no-sandbox " + (tree.dir / "opt/folderapp").string()),
      entry("Portal 2", "Portal 2", steam + " steam://rungameid/620"),
      entry("chat-image", "Chat Image", image.string() + " %U"),
  };
  const std::string sleep = "/usr/bin/sleep";
  struct Case {
    const char* name;
    ChildProcess child;
    bool terminated;
  };
  Case cases[] = {
      {"Wine told to run the game", ChildProcess::start(wine, {gameExe.string()}, kAsOwner), true},
      {"the game's process as Wine shows it, mapping the game",
       withEnvironment({"MAP_FILE=" + gameExe.string()}, preloader, {"C:\\Game\\game.exe"}), true},
      {"a copy of the game run by Wine",
       ChildProcess::start(wine, {(tree.dir / "copies" / "g.exe").string()}, kAsOwner), true},
      {"Wine running another program",
       withEnvironment({"MAP_FILE=" + (home / ".wine/drive_c/Other/other.exe").string()}, preloader,
                       {"C:\\Other\\other.exe"}),
       false},
      {"Electron running the chat from a terminal",
       ChildProcess::start(electron, {(tree.dir / "opt/chat/resources/app.asar").string()},
                           kAsOwner),
       true},
      {"Electron running the app folder",
       ChildProcess::start(electron, {(tree.dir / "opt/folderapp").string()}, kAsOwner), true},
      {"Electron running another app",
       ChildProcess::start(electron, {(tree.dir / "opt/other/resources/app.asar").string()},
                           kAsOwner),
       false},
      {"a process Steam started for the game", withEnvironment({"SteamAppId=620"}, sleep, {"60"}),
       true},
      {"a process with the game's ID", withEnvironment({"SteamGameId=620"}, sleep, {"60"}), true},
      {"the game's program started on its own",
       ChildProcess::start((library / "steamapps/common/Portal 2/portal2").string(), {"60"},
                           kAsOwner),
       true},
      {"another Steam game", withEnvironment({"SteamAppId=6200"}, sleep, {"60"}), false},
      {"a program of another game's folder",
       ChildProcess::start((library / "steamapps/common/Other/other").string(), {"60"}, kAsOwner),
       false},
      {"what the AppImage runs", withEnvironment({"APPIMAGE=" + image.string()}, sleep, {"60"}),
       true},
      {"what another AppImage runs",
       withEnvironment({"APPIMAGE=" + (tree.dir / "opt/apps/Other.AppImage").string()}, sleep,
                       {"60"}),
       false},
      {"Steam itself", ChildProcess::start(steam, {"steam://rungameid/620"}, kAsOwner), false},
  };
  for (Case& c : cases) ASSERT_GT(c.child.pid(), 0) << c.name;
  ASSERT_TRUE(waitFor([&] { return maps(cases[1].child.pid(), gameExe.string()); }));
  ASSERT_TRUE(waitFor([&] { return maps(cases[3].child.pid(), "other.exe"); }));

  rules.enforce(block, kOwner, kStart);
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::expectClosedOnlyIfBlocked(c.child, c.terminated);
  }
}

// "Alpha" and "Beta" ship byte-identical launchers; "Bundle" runs its own copy of sleep. Each
// blocked app's program is then known by its file alone, and the others live on.
TEST_F(LauncherEnforcementTest, SharedContentClosesNoBystander) {
  const auto alpha = tree.dir / "opt" / "alpha" / "launcher";
  DesktopFixture::sleepProgram(alpha, "electron launcher");
  const auto beta = tree.dir / "opt" / "beta" / "launcher";
  std::filesystem::create_directories(beta.parent_path());
  std::filesystem::copy_file(alpha, beta);
  const auto bundled = tree.dir / "opt" / "bundle" / "sleep";
  std::filesystem::create_directories(bundled.parent_path());
  std::filesystem::copy_file("/usr/bin/sleep", bundled);
  for (const char* folder : {"opt/alpha", "opt/beta", "opt/bundle"}) {
    std::filesystem::permissions(tree.dir / folder, std::filesystem::perms(0755));
  }
  entry("beta", "Beta", beta.string());
  const std::vector<FocusApplication> block{entry("alpha", "Alpha", alpha.string()),
                                            entry("bundle", "Bundle", bundled.string())};
  struct Case {
    const char* name;
    std::string program;
    bool terminated;
  };
  const std::vector<Case> cases{
      {"the blocked launcher", alpha.string(), true},
      {"the same launcher of another entry", beta.string(), false},
      {"the bundled copy of sleep", bundled.string(), true},
      {"the system's sleep", "/usr/bin/sleep", false},
  };
  std::vector<ChildProcess> children;
  for (const Case& c : cases) {
    children.push_back(ChildProcess::start(c.program, {"60"}, kAsOwner));
    ASSERT_GT(children.back().pid(), 0) << c.name;
  }
  rules.enforce(block, kOwner, kStart);
  for (std::size_t index = 0; index < cases.size(); ++index) {
    SCOPED_TRACE(cases[index].name);
    test::expectClosedOnlyIfBlocked(children[index], cases[index].terminated);
  }
  EXPECT_EQ(rules.knownByFileAlone(), (std::vector<std::string>{"Alpha", "Bundle"}));
}

// The app starts a helper of its own folder, a tool of the user's and its bundled copy of
// sleep. All three close with it; afterwards only the helper is the app's wherever it runs.
TEST_F(LauncherEnforcementTest, LearnsOnlyTheAppsOwnChildren) {
  const auto suite = tree.dir / "opt" / "suite";
  DesktopFixture::sleepProgram(suite / "helper", "helper");
  std::filesystem::copy_file("/usr/bin/sleep", suite / "sleep");
  const auto rclone = tree.homeDirectory() / ".local" / "bin" / "rclone";
  DesktopFixture::sleepProgram(rclone, "rclone");
  for (const auto& folder : {suite, rclone.parent_path()}) {
    std::filesystem::permissions(folder, std::filesystem::perms(0755));
  }
  test::writeFile(suite / "launch", "#!/bin/sh\n" + (suite / "helper").string() + " 60 &\n" +
                                        rclone.string() + " 60 &\n" + (suite / "sleep").string() +
                                        " 60 &\ntrap '' TERM\nwait\nwait\n");
  std::filesystem::permissions(suite / "launch", std::filesystem::perms(0755));
  const std::vector<FocusApplication> block{entry("suite", "Suite", (suite / "launch").string())};

  ChildProcess launcher = ChildProcess::start((suite / "launch").string(), {}, kAsOwner);
  ASSERT_GT(launcher.pid(), 0);
  const pid_t children[] = {childRunning(launcher.pid(), (suite / "helper").string()),
                            childRunning(launcher.pid(), rclone.string()),
                            childRunning(launcher.pid(), (suite / "sleep").string())};
  for (const pid_t child : children) ASSERT_GT(child, 0);
  rules.enforce(block, kOwner, kStart);
  for (const pid_t child : children) EXPECT_TRUE(gone(child)) << child;

  ChildProcess helper = ChildProcess::start((suite / "helper").string(), {"60"}, kAsOwner);
  ChildProcess tool = ChildProcess::start(rclone.string(), {"60"}, kAsOwner);
  ChildProcess sleep = ChildProcess::start("/usr/bin/sleep", {"60"}, kAsOwner);
  rules.enforce(block, kOwner, kStart + 1.0);
  EXPECT_TRUE(endedBy(helper.waitForExit(5s), SIGTERM));
  EXPECT_FALSE(tool.waitForExit(100ms)) << "a tool the app ran is not the app";
  EXPECT_FALSE(sleep.waitForExit(100ms)) << "a copy of a system tool is not the app";
}

// A script of the app that, asked to quit, execs the shell on another script: the instance is
// closed with that script, which is not learned, since it ran only once the app was asked.
TEST_F(LauncherEnforcementTest, ClosesTheScriptAnAppBecomesOnceAskedWithoutLearningIt) {
  const auto suite = tree.dir / "opt" / "scripts";
  std::filesystem::create_directories(suite);
  std::filesystem::permissions(suite, std::filesystem::perms(0755));
  ASSERT_EQ(::mkfifo((suite / "go").c_str(), 0666), 0);
  ASSERT_EQ(::mkfifo((suite / "never").c_str(), 0666), 0);
  test::writeFile(suite / "run.sh", "trap '' TERM\nread line < " + (suite / "go").string() +
                                        "\nexec /bin/sh " + (suite / "real.sh").string() + "\n");
  test::writeFile(suite / "real.sh", "read line < " + (suite / "never").string() + "\n");
  const std::vector<FocusApplication> block{
      entry("scripts", "Scripts", "/bin/sh " + (suite / "run.sh").string())};
  ChildProcess launcher = ChildProcess::start("/bin/sh", {(suite / "run.sh").string()}, kAsOwner);
  ASSERT_GT(launcher.pid(), 0);
  rules.enforce(block, kOwner, kStart);
  ASSERT_TRUE(launcher.running());
  { std::ofstream(suite / "go") << "go\n"; }
  ASSERT_TRUE(waitFor([&] {
    std::ifstream cmdline("/proc/" + std::to_string(launcher.pid()) + "/cmdline");
    const std::string words((std::istreambuf_iterator<char>(cmdline)),
                            std::istreambuf_iterator<char>());
    return words.find("real.sh") != std::string::npos;
  }));
  rules.enforceProcess(block, kOwner, launcher.pid(), kStart + 0.5);
  ChildProcess direct = ChildProcess::start("/bin/sh", {(suite / "real.sh").string()}, kAsOwner);
  rules.enforce(block, kOwner, kStart + 1.0);
  EXPECT_FALSE(direct.waitForExit(100ms)) << "what the app ran once asked is not learned";
  rules.enforce(block, kOwner, kStart + 2.5);
  EXPECT_TRUE(endedBy(launcher.waitForExit(5s), SIGKILL));
  EXPECT_TRUE(direct.running());
}

}  // namespace
}  // namespace kolvex
