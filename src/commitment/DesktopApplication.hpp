#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/apps/DesktopEntryReader.hpp"

namespace kolvex::DesktopApplication {

bool hasDesktopExtension(std::string_view path);

// 1 to 255 bytes of UTF-8 without control characters or "/". The desktop shows an entry whatever
// its file is called: Steam names its games' entries after the games ("Portal 2.desktop").
bool isDesktopFileId(std::string_view id);

// The desktop file ID of a file at `path` below `directory`: the path below it with "/" turned
// into "-", without ".desktop". Nothing when `path` is not a ".desktop" file below it.
std::optional<std::string> desktopFileId(const std::filesystem::path& path,
                                         const std::filesystem::path& directory);

// Whether `path`, with "." and ".." removed, lies in one of `directories`.
bool liesIn(const std::filesystem::path& path,
            const std::vector<std::filesystem::path>& directories);

// The word of Exec that names the program: the first, or after "env" its first word that is
// neither an option nor NAME=value. Nothing when there is none.
std::optional<std::string> programWord(const std::vector<std::string>& exec);

// What tells the processes of one blocked desktop application apart from the others.
struct Target {
  std::string desktopId;
  std::optional<std::string> flatpakId;
  std::optional<std::string> snapName;
  // The program Exec runs, links resolved, shared or not.
  std::optional<std::filesystem::path> runs;
  // The words after it, field codes left out: what tells two entries of one program apart.
  std::vector<std::string> arguments;
  std::optional<std::filesystem::path> program;  // a program of its own, links resolved
  std::optional<std::filesystem::path> script;   // the script its interpreter runs
  std::optional<std::string> module;             // python -m MODULE
  // The file a shared runtime runs, links resolved: Wine's program, Electron's app (its .asar,
  // or an app folder's package.json).
  std::optional<std::filesystem::path> launched;
  std::optional<std::string> steamGame;  // the game of "steam steam://rungameid/N"
  bool appImage = false;                 // the program is an AppImage
};

// The target of an entry read from disk; nothing when the entry names no available program
// (a native program that is no executable file, a Flatpak or Snap that is not installed). A
// relative script is found in the entry's Path folder.
std::optional<Target> targetOf(const platform::DesktopEntryReader& reader,
                               const platform::DesktopEntry& entry, std::uint32_t user);

// Whether the target's program is not its own: a web app, or another entry runs the same program
// with other arguments. Closing that program would close the other applications too.
// `catalogue` is what the reader's catalogue gives for `user`.
bool isSharedWithOthers(const platform::DesktopEntryReader& reader,
                        const std::vector<platform::DesktopEntry>& catalogue, const Target& target,
                        std::uint32_t user);

}  // namespace kolvex::DesktopApplication
