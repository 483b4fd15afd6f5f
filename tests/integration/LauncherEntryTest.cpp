// What the entries of launcher apps name, read from disk as the start and the scan read them:
// the file a runtime runs, the Steam game, the AppImage; and that the start accepts them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "commitment/DesktopApplication.hpp"
#include "commitment/FocusApplicationPolicy.hpp"
#include "platform/linux/LinuxFactories.hpp"
#include "support/DesktopFixture.hpp"
#include "support/ShellLinkBytes.hpp"

namespace kolvex {
namespace {

using test::DesktopFixture;

TEST(LauncherEntryTest, WhatEachLauncherEntryRuns) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to the test user";
  DesktopFixture tree;
  const auto reader = platform::makeLinuxDesktopEntryReader(tree.locations());
  const auto bundles = platform::makeLinuxBundleReader();
  for (const char* runtime : {"wine", "electron", "steam"}) {
    std::filesystem::copy_file("/usr/bin/true", tree.dir / "bin" / runtime);
  }
  const auto bin = tree.dir / "bin";
  const auto game = tree.dir / "opt" / "wine" / "game.exe";
  test::writeFile(game, "MZ\n");
  test::writeFile(tree.dir / "opt" / "chat" / "resources" / "app.asar", "asar\n");
  test::writeFile(tree.dir / "opt" / "folder" / "package.json", "{}\n");
  test::writeFile(tree.dir / "opt" / "packed" / "resources" / "app.asar", "packed\n");
  // Wine's prefixes: the user's default one and one of their own, each with its drive link.
  const auto homeGame = tree.homeDirectory() / ".wine" / "drive_c" / "Game" / "game.exe";
  const auto ownGame = tree.dir / "prefix" / "drive_c" / "Own" / "own.exe";
  for (const auto& [exe, prefix] : {std::pair{homeGame, tree.homeDirectory() / ".wine"},
                                    std::pair{ownGame, tree.dir / "prefix"}}) {
    test::writeFile(exe, "MZ " + exe.string() + "\n");
    std::filesystem::create_directories(prefix / "dosdevices");
    std::filesystem::create_directory_symlink("../drive_c", prefix / "dosdevices" / "c:");
  }
  // Wine's menu entries start a shell link in the prefix, which the user owns.
  const auto shortcut = tree.homeDirectory() / ".wine" / "drive_c" / "users" / "Game.lnk";
  test::writeFile(shortcut, test::shellLinkBytes("C:\\Game\\game.exe"));
  ASSERT_EQ(::chown(shortcut.c_str(), DesktopFixture::kUser, DesktopFixture::kUser), 0);
  const auto foreignShortcut = tree.homeDirectory() / ".wine" / "drive_c" / "users" / "Root.lnk";
  test::writeFile(foreignShortcut, test::shellLinkBytes("C:\\Game\\game.exe"));
  const auto image = tree.dir / "opt" / "Chat-1.0.AppImage";
  DesktopFixture::sleepProgram(image, "image");
  struct Case {
    const char* name;
    std::string exec;
    std::optional<std::filesystem::path> launched;
    std::optional<std::string> steamGame;
    bool appImage;
  };
  const std::vector<Case> cases{
      {"Wine Game", (bin / "wine").string() + " " + game.string(), game, std::nullopt, false},
      {"Wine Start", (bin / "wine").string() + " start /unix " + game.string(), game, std::nullopt,
       false},
      {"Wine Windows Path", (bin / "wine").string() + " C:\\\\\\\\Game\\\\\\\\game.exe", homeGame,
       std::nullopt, false},
      {"Wine Own Prefix",
       "env WINEPREFIX=" + (tree.dir / "prefix").string() + " " + (bin / "wine").string() +
           " C:\\\\\\\\Own\\\\\\\\own.exe",
       ownGame, std::nullopt, false},
      {"Wine Missing Program", (bin / "wine").string() + " C:\\\\\\\\Gone\\\\\\\\gone.exe",
       std::nullopt, std::nullopt, false},
      {"Wine Shortcut",
       (bin / "wine").string() + " C:\\\\\\\\windows\\\\\\\\command\\\\\\\\start.exe /Unix " +
           (tree.homeDirectory() / ".wine/dosdevices/c:/users/Game.lnk").string(),
       homeGame, std::nullopt, false},
      {"Wine Shortcut Of Another Owner",
       (bin / "wine").string() + " start /unix " + foreignShortcut.string(), foreignShortcut,
       std::nullopt, false},
      {"Electron Asar",
       (bin / "electron").string() + " " + (tree.dir / "opt/chat/resources/app.asar").string() +
           " %U",
       tree.dir / "opt/chat/resources/app.asar", std::nullopt, false},
      {"Electron Folder",
       (bin / "electron").string() + " --no-sandbox " + (tree.dir / "opt/folder").string(),
       tree.dir / "opt/folder/package.json", std::nullopt, false},
      {"Electron Resources",
       (bin / "electron").string() + " " + (tree.dir / "opt/packed/resources").string(),
       tree.dir / "opt/packed/resources/app.asar", std::nullopt, false},
      {"Portal 2", (bin / "steam").string() + " steam://rungameid/620", std::nullopt, "620", false},
      {"Steam Applaunch", (bin / "steam").string() + " -applaunch 440", std::nullopt, "440", false},
      {"Chat Image", image.string() + " %U", std::nullopt, std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = std::string(c.name) + ".desktop";
    tree.system(file, DesktopFixture::entry(c.name, c.exec));
    const auto path = tree.systemApplications() / file;
    const auto entry = reader->read(path, DesktopFixture::kUser);
    ASSERT_TRUE(entry);
    const auto target = DesktopApplication::targetOf(*reader, *entry, DesktopFixture::kUser);
    ASSERT_TRUE(target);
    EXPECT_EQ(target->launched, c.launched);
    EXPECT_EQ(target->steamGame, c.steamGame);
    EXPECT_EQ(target->appImage, c.appImage);
    const FocusApplication application{
        .bundleIdentifier = c.name, .name = c.name, .path = path.string()};
    EXPECT_TRUE(FocusApplicationPolicy::verifyAvailable(*bundles, reader.get(),
                                                        DesktopFixture::kUser, {application}));
  }
}

}  // namespace
}  // namespace kolvex
