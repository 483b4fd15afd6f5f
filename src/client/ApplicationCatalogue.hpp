#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "commitment/FocusCommitment.hpp"
#include "common/Error.hpp"

// The applications a user can choose to block, found as the user's desktop menu finds them.
// Runs in the user's own programs (the client, the desktop application), never in the service.
namespace kolvex::client {

enum class ApplicationKind { desktop, flatpak, snap, bundle };

struct CatalogueEntry {
  std::string name;
  std::string id;  // desktop file ID or bundle identifier
  ApplicationKind kind = ApplicationKind::desktop;
  std::string path;
  std::string icon;  // the entry's Icon: a theme icon name or an absolute file path
  bool isProtected = false;

  bool operator==(const CatalogueEntry&) const = default;
};

// "desktop", "Flatpak", "Snap", "bundle".
std::string kindText(ApplicationKind kind);

// A variable of the user's environment, or nothing.
using Environment = std::function<std::optional<std::string>(const char* name)>;
Environment processEnvironment();

// The "applications" folders of the user's data directories, most important first:
// $XDG_DATA_HOME (default ~/.local/share), then each of $XDG_DATA_DIRS (default
// /usr/local/share:/usr/share).
std::vector<std::filesystem::path> applicationDirectories(const Environment& environment);

// Every application of the menu, by name: the first entry of each desktop ID counts, a hidden
// one hides the ID, and entries kept out of menus are left out.
std::vector<CatalogueEntry> listApplications(const std::vector<std::filesystem::path>& directories);

// The desktop application `argument` names: a ".desktop" path, a desktop file ID, or a name as
// the menu shows it, in any letter case. A name that several applications carry is refused
// with them listed.
Result<FocusApplication> findApplication(const std::string& argument,
                                         const std::vector<std::filesystem::path>& directories);

// The entries whose name or ID holds `text`, in any letter case; all without it.
std::vector<CatalogueEntry> matchingApplications(std::vector<CatalogueEntry> entries,
                                                 const std::optional<std::string>& text);

// The entry as a commitment names it: its ID, name and path.
FocusApplication applicationOf(const CatalogueEntry& entry);

}  // namespace kolvex::client
