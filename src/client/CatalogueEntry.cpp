/*
 * Gives the display word for an application kind and narrows a catalogue entry to the fields a
 * commitment needs.
 */
#include "client/CatalogueEntry.hpp"

namespace kolvex::client {

std::string kindText(ApplicationKind kind) {
  switch (kind) {
    case ApplicationKind::desktop:
      return "desktop";
    case ApplicationKind::flatpak:
      return "Flatpak";
    case ApplicationKind::snap:
      return "Snap";
    case ApplicationKind::bundle:
      return "bundle";
  }
  // Reached only by a value outside the enumeration; leaving out a default label lets compilers
  // warn of an unhandled kind.
  return "desktop";
}

FocusApplication applicationOf(const CatalogueEntry& entry) {
  return FocusApplication{.bundleIdentifier = entry.id, .name = entry.name, .path = entry.path};
}

}  // namespace kolvex::client
