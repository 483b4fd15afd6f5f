#pragma once

#include <optional>
#include <string>
#include <vector>

#include "client/ApplicationCatalogue.hpp"

namespace kolvex::tarnlock {

// Whether an --app argument names a bundle folder: it ends in ".app", in any letter case.
bool isBundleArgument(const std::string& argument);

// One line per app, in aligned columns: name, ID, kind, file, and "protected" where it is.
std::string appsTable(const std::vector<client::CatalogueEntry>& entries);

// {"ok":true,"applications":[{"name","bundleIdentifier","kind","path","protected"}...]}
std::string appsJson(const std::vector<client::CatalogueEntry>& entries);

}  // namespace kolvex::tarnlock
