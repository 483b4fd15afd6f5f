#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/apps/DesktopEntryReader.hpp"

namespace kolvex::platform {

// Where the reader looks. The shipped service takes linuxDesktopLocations(); tests pass a
// tree of their own.
struct DesktopLocations {
  std::vector<std::filesystem::path> systemDirectories;
  // Below the user's home.
  std::vector<std::filesystem::path> homeDirectories;
  // The fixed search path for programs named without a directory; never the caller's PATH.
  std::vector<std::filesystem::path> searchPath;
  // Below the user's home, searched before `searchPath`: the folders a login puts first on the
  // user's PATH when they exist.
  std::vector<std::filesystem::path> homeSearchPath;
  // Flatpak installations: system-wide ones, and the one below the user's home.
  std::vector<std::filesystem::path> flatpakInstallations;
  std::filesystem::path homeFlatpakInstallation;
  std::filesystem::path snapRoot;
  // The home directory of a user from the user database.
  std::function<std::optional<std::filesystem::path>(std::uint32_t)> homeOf;
};

DesktopLocations linuxDesktopLocations();

std::shared_ptr<DesktopEntryReader> makeLinuxDesktopEntryReader(
    DesktopLocations locations = linuxDesktopLocations());

}  // namespace kolvex::platform
