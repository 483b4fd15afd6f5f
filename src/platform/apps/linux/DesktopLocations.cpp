#include <pwd.h>

#include <vector>

#include "platform/apps/linux/LinuxDesktopEntryReader.hpp"

namespace kolvex::platform {
namespace {

std::optional<std::filesystem::path> passwdHome(std::uint32_t user) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr || found->pw_dir[0] != '/') {
    return std::nullopt;
  }
  return std::filesystem::path(found->pw_dir);
}

}  // namespace

DesktopLocations linuxDesktopLocations() {
  return DesktopLocations{
      .systemDirectories = {"/usr/share/applications", "/usr/local/share/applications",
                            "/var/lib/flatpak/exports/share/applications",
                            "/var/lib/snapd/desktop/applications"},
      .homeDirectories = {".local/share/applications",
                          ".local/share/flatpak/exports/share/applications"},
      .searchPath = {"/usr/local/sbin", "/usr/local/bin", "/usr/sbin", "/usr/bin", "/sbin", "/bin",
                     "/usr/games", "/usr/local/games", "/snap/bin"},
      // As Debian's ~/.profile puts them on PATH: ~/.local/bin first, then ~/bin.
      .homeSearchPath = {".local/bin", "bin"},
      .flatpakInstallations = {"/var/lib/flatpak"},
      .homeFlatpakInstallation = ".local/share/flatpak",
      .snapRoot = "/snap",
      .homeOf = passwdHome,
  };
}

}  // namespace kolvex::platform
