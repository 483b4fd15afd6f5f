#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "client/CatalogueEntry.hpp"
#include "commitment/FocusCommitment.hpp"
#include "common/Error.hpp"

// The applications a user can choose to block: desktop entries, found as the user's desktop
// menu finds them, and application bundles.
// Runs in the user's own programs (the client, the desktop application), never in the service.
namespace kolvex::client {

// A variable of the user's environment, or nothing.
using Environment = std::function<std::optional<std::string>(const char* name)>;
Environment processEnvironment();

// The "applications" folders of the user's data directories, most important first:
// $XDG_DATA_HOME (default ~/.local/share), then each of $XDG_DATA_DIRS (default
// /usr/local/share:/usr/share).
std::vector<std::filesystem::path> applicationDirectories(const Environment& environment);

// The folders of application bundles: ~/Applications, then /Applications.
std::vector<std::filesystem::path> bundleDirectories(const Environment& environment);

// Where the catalogue looks for applications.
struct CatalogueFolders {
  std::vector<std::filesystem::path> desktopEntries;  // applicationDirectories
  std::vector<std::filesystem::path> bundles;         // bundleDirectories
};
CatalogueFolders catalogueFolders(const Environment& environment);

// Every application, by name. Of desktop entries, the first of each desktop ID counts, a
// hidden one hides the ID, and entries kept out of menus are left out. Bundles follow them.
std::vector<CatalogueEntry> listApplications(const CatalogueFolders& folders);

// The application `argument` names: a ".app" or ".desktop" path, a desktop file ID (with or
// without ".desktop") or bundle identifier, a desktop entry's file name, or a name as the menu
// shows it, in any letter case. A name that several applications carry is refused with them
// listed.
Result<FocusApplication> findApplication(const std::string& argument,
                                         const CatalogueFolders& folders);

// The entries whose name or ID holds every one of `words`, in any letter case; a word ending in
// ".desktop" is looked for in the file names of desktop IDs. All entries when there is no word.
std::vector<CatalogueEntry> matchingApplications(std::vector<CatalogueEntry> entries,
                                                 const std::vector<std::string>& words);

}  // namespace kolvex::client
