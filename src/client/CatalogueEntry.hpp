#pragma once

#include <string>

#include "commitment/FocusCommitment.hpp"

namespace kolvex::client {

enum class ApplicationKind { desktop, flatpak, snap, bundle };

// One application a user can choose to block, as the catalogue lists it.
struct CatalogueEntry {
  std::string name;
  std::string id;  // desktop file ID or bundle identifier
  ApplicationKind kind = ApplicationKind::desktop;
  std::string path;  // the .desktop file or the .app folder
  std::string icon;  // the entry's Icon: a theme icon name or an absolute file path
  bool isProtected = false;

  bool operator==(const CatalogueEntry&) const = default;
};

// "desktop", "Flatpak", "Snap", "bundle".
std::string kindText(ApplicationKind kind);

// The entry as a commitment names it: its ID, name and path.
FocusApplication applicationOf(const CatalogueEntry& entry);

}  // namespace kolvex::client
