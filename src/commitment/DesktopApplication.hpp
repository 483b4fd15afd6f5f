#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/DesktopEntryReader.hpp"

namespace kolvex::DesktopApplication {

bool hasDesktopExtension(std::string_view path);

// ASCII letters, digits, "-", "." and "_", 1 to 255 bytes.
bool isDesktopFileId(std::string_view id);

// The desktop file ID of a file at `path` below `directory`: the path below it with "/" turned
// into "-", without ".desktop". Nothing when `path` is not a ".desktop" file below it.
std::optional<std::string> desktopFileId(const std::filesystem::path& path,
                                         const std::filesystem::path& directory);

// Whether `path`, with "." and ".." removed, lies in one of `directories`.
bool liesIn(const std::filesystem::path& path,
            const std::vector<std::filesystem::path>& directories);

// A program that many applications share: a shell, an interpreter or a launcher. Judged by
// the file name, version digits ignored ("python3.11" is "python").
bool isSharedProgram(std::string_view path);
bool isInterpreter(std::string_view path);

// A directory that holds the programs of many applications.
bool isSharedDirectory(const std::filesystem::path& directory);

// The word of Exec that names the program: the first, or after "env" its first word that is
// neither an option nor NAME=value. Nothing when there is none.
std::optional<std::string> programWord(const std::vector<std::string>& exec);

// The script an interpreter runs, from its arguments: the first word after the interpreter
// and its options. Nothing when there is none.
std::optional<std::string> scriptArgument(const std::vector<std::string>& arguments);

// What tells the processes of one blocked desktop application apart from the others.
struct Target {
  std::string desktopId;
  std::optional<std::string> flatpakId;
  std::optional<std::string> snapName;
  std::optional<std::filesystem::path> program;           // a program of its own, links resolved
  std::optional<std::filesystem::path> programDirectory;  // its directory, unless a shared one
  std::optional<std::filesystem::path> script;            // the script its program runs
};

// The target of an entry read from disk; nothing when the entry names no available program
// (a native program that is no executable file, a Flatpak or Snap that is not installed).
std::optional<Target> targetOf(const platform::DesktopEntryReader& reader,
                               const platform::DesktopEntry& entry, std::uint32_t user);

}  // namespace kolvex::DesktopApplication
