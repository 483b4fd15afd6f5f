#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What a runtime or a store launcher is told to run, read from its arguments: the program file
// of a Wine game, the app of an Electron runtime, the game of a Steam link. These launchers are
// shared by every app they run, so the file or number they are given is what names one app.
namespace kolvex::LauncherArguments {

enum class Launcher { none, wine, electron, steam };

// The launcher at `path` (its own executable), by file name with version digits ignored:
// "wine", "wine64", their preloaders, "electron", "electron28", "steam".
Launcher launcherOf(std::string_view path);

// The file a Wine or Electron launcher runs, as written in `arguments` (the launcher's own word
// first): Wine's program, also through "start /unix PATH"; Electron's first word that is no
// option (an .asar file or an app folder). Nothing when there is none or `launcher` is another.
std::optional<std::string> launchedFile(Launcher launcher,
                                        const std::vector<std::string>& arguments);

// Where Wine keeps a Windows path of prefix `prefix`: "C:\\Game\\game.exe" is
// "PREFIX/dosdevices/c:/Game/game.exe". Nothing for a path that names no drive.
std::optional<std::string> wineUnixPath(std::string_view windowsPath, std::string_view prefix);

// The prefix an entry's Exec gives Wine ("env WINEPREFIX=/p wine ..."), when it gives one.
std::optional<std::string> winePrefixOf(const std::vector<std::string>& exec);

// What an Electron app folder is known by, in the order the runtime looks: the folder's
// package.json, or the archive of a resources folder.
inline constexpr std::array<std::string_view, 2> kAppFolderFiles = {"package.json", "app.asar"};

// The game a Steam command line starts: "steam://rungameid/N" or "-applaunch N". Nothing when
// it names none.
std::optional<std::string> steamGame(const std::vector<std::string>& arguments);

// Whether `path` names an AppImage by its file name (".AppImage", any letter case).
bool isAppImage(std::string_view path);

}  // namespace kolvex::LauncherArguments
