#pragma once

#include <optional>
#include <string>
#include <vector>

#include "client/ApplicationCatalogue.hpp"

namespace kolvex::tarnlock {

// One line per app, in aligned columns: name, ID, kind, file, and "protected" where it is.
std::string appsTable(const std::vector<client::CatalogueEntry>& entries);

// {"ok":true,"applications":[{"name","bundleIdentifier","kind","path","protected"}...]}
std::string appsJson(const std::vector<client::CatalogueEntry>& entries);

}  // namespace kolvex::tarnlock
