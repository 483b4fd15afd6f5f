#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "client/CatalogueEntry.hpp"
#include "common/Error.hpp"
#include "platform/apps/BundleReader.hpp"

// Application bundles, the folders ending in ".app", as the catalogue finds and names them.
namespace kolvex::client {

// Whether an argument names a bundle folder: it ends in ".app", in any letter case, with or
// without trailing slashes.
bool isBundleArgument(std::string_view argument);

// The bundle folder `argument` names: its absolute path, its identifier, and its name
// (CFBundleName, or the folder's name without ".app").
Result<FocusApplication> bundleAt(const std::string& argument,
                                  const platform::BundleReader& bundles);

// The bundles in each folder, and in its subfolders one level down as "Utilities" holds them.
// A bundle without an identifier is left out, and so is a folder that cannot be read.
std::vector<CatalogueEntry> listBundles(const std::vector<std::filesystem::path>& folders,
                                        const platform::BundleReader& bundles);

}  // namespace kolvex::client
