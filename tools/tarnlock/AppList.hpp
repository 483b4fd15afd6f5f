#pragma once

#include <optional>
#include <string>
#include <vector>

#include "client/ApplicationCatalogue.hpp"
#include "client/TerminalText.hpp"

namespace kolvex::tarnlock {

// One line per app, in aligned columns: name, ID, kind, file, and "protected" where it is;
// each cell in the form `text` can show.
std::string appsTable(const std::vector<client::CatalogueEntry>& entries,
                      const client::TerminalText& text);

// {"ok":true,"applications":[{"name","bundleIdentifier","kind","path","protected"}...]}
std::string appsJson(const std::vector<client::CatalogueEntry>& entries, bool asciiOnly);

}  // namespace kolvex::tarnlock
