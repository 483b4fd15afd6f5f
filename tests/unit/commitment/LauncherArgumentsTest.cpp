#include "commitment/LauncherArguments.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kolvex::LauncherArguments {
namespace {

using Words = std::vector<std::string>;

TEST(LauncherArgumentsTest, LauncherOfTheProgramsOwnName) {
  struct Case {
    const char* path;
    Launcher launcher;
  };
  for (const Case& c :
       {Case{"/usr/bin/wine", Launcher::wine}, Case{"/usr/bin/wine64", Launcher::wine},
        Case{"/usr/lib/wine/wine64-preloader", Launcher::wine},
        Case{"/usr/lib/wine/wine-preloader", Launcher::wine},
        Case{"/usr/lib/electron28/electron", Launcher::electron},
        Case{"/opt/e/electron28", Launcher::electron}, Case{"/usr/games/steam", Launcher::steam},
        Case{"/usr/bin/winecfg", Launcher::none}, Case{"/opt/chat/chat", Launcher::none}}) {
    EXPECT_EQ(launcherOf(c.path), c.launcher) << c.path;
  }
}

TEST(LauncherArgumentsTest, TheFileARuntimeRuns) {
  struct Case {
    const char* name;
    Launcher launcher;
    Words arguments;
    std::optional<std::string> file;
  };
  const std::vector<Case> cases{
      {"wine's program", Launcher::wine, {"wine", "/g/game.exe", "-windowed"}, "/g/game.exe"},
      {"after wine's own options", Launcher::wine, {"wine", "--debug", "game.exe"}, "game.exe"},
      {"start /unix", Launcher::wine, {"wine", "start", "/unix", "/g/game.exe"}, "/g/game.exe"},
      {"start's options in any case",
       Launcher::wine,
       {"wine", "START", "/wait", "/d", "C:\\g", "/Unix", "/g/game.exe"},
       "/g/game.exe"},
      {"start.exe by its Windows path",
       Launcher::wine,
       {"wine", "C:\\windows\\command\\start.exe", "/Unix", "/g/a.lnk"},
       "/g/a.lnk"},
      {"start with a Windows program", Launcher::wine, {"wine", "start", "game.exe"}, "game.exe"},
      {"start /unix without its path", Launcher::wine, {"wine", "start", "/unix"}, std::nullopt},
      {"wine alone", Launcher::wine, {"wine"}, std::nullopt},
      {"electron's app", Launcher::electron, {"electron", "/o/app.asar"}, "/o/app.asar"},
      {"after electron's options",
       Launcher::electron,
       {"electron", "--no-sandbox", "--enable-features=X", "/o/resources/app"},
       "/o/resources/app"},
      {"after --", Launcher::electron, {"electron", "--", "--odd"}, "--odd"},
      {"electron with options alone", Launcher::electron, {"electron", "--version"}, std::nullopt},
      {"no runtime", Launcher::none, {"game", "/g/game.exe"}, std::nullopt},
      {"steam runs no file", Launcher::steam, {"steam", "/g/game.exe"}, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(launchedFile(c.launcher, c.arguments), c.file) << c.name;
  }
}

TEST(LauncherArgumentsTest, TheGameASteamCommandStarts) {
  struct Case {
    Words arguments;
    std::optional<std::string> game;
  };
  const std::vector<Case> cases{
      {{"steam", "steam://rungameid/620"}, "620"},
      {{"steam", "STEAM://RunGameId/620/-novid"}, "620"},
      {{"steam", "-silent", "-applaunch", "440", "-novid"}, "440"},
      {{"steam", "steam://rungameid/12345678901234567890"}, "12345678901234567890"},
      {{"steam", "steam://rungameid/123456789012345678901"}, std::nullopt},
      {{"steam", "steam://rungameid/62a"}, std::nullopt},
      {{"steam", "steam://rungameid/"}, std::nullopt},
      {{"steam", "-applaunch"}, std::nullopt},
      {{"steam", "steam://open/games"}, std::nullopt},
      {{"steam", "%U"}, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(steamGame(c.arguments), c.game) << c.arguments.back();
  }
}

TEST(LauncherArgumentsTest, AppImageByItsFileName) {
  EXPECT_TRUE(isAppImage("/home/a/Apps/Chat-1.2-x86_64.AppImage"));
  EXPECT_TRUE(isAppImage("/home/a/chat.appimage"));
  EXPECT_FALSE(isAppImage("/home/a/AppImage/chat"));
  EXPECT_FALSE(isAppImage("/home/a/chat.AppImage.sh"));
}

TEST(LauncherArgumentsTest, WindowsPathsInTheirPrefix) {
  struct Case {
    const char* path;
    const char* prefix;
    std::optional<std::string> file;
  };
  for (const Case& c : {
           Case{"C:\\Game\\game.exe", "/home/a/.wine", "/home/a/.wine/dosdevices/c:/Game/game.exe"},
           Case{"d:\\x.exe", "/p", "/p/dosdevices/d:/x.exe"},
           Case{"C:\\..\\..\\etc\\x.exe", "/p", std::nullopt},
           Case{"C:/Game/game.exe", "/p", std::nullopt},
           Case{"\\\\server\\x.exe", "/p", std::nullopt},
           Case{"game.exe", "/p", std::nullopt},
           Case{"C:\\game.exe", "relative", std::nullopt},
       }) {
    EXPECT_EQ(wineUnixPath(c.path, c.prefix), c.file) << c.path;
  }
  EXPECT_EQ(winePrefixOf({"env", "WINEPREFIX=/home/a/games", "wine", "C:\\g.exe"}),
            "/home/a/games");
  EXPECT_EQ(winePrefixOf({"wine", "C:\\g.exe"}), std::nullopt);
  EXPECT_EQ(winePrefixOf({"env", "WINEPREFIX=", "wine"}), std::nullopt);
}

}  // namespace
}  // namespace kolvex::LauncherArguments
