/*
 * Finds application bundles on disk and turns them into catalogue entries. Listing whole folders
 * and looking up one typed argument both end in entryAt, which opens the folder through the given
 * reader and yields nothing unless it finds a non-empty identifier. The listing passes over such
 * folders silently, while the lookup turns the same outcome into an error for the user.
 */
#include "client/BundleCatalogue.hpp"

#include <algorithm>

#include "client/ServiceRequests.hpp"
#include "commitment/FocusApplicationPolicy.hpp"

namespace kolvex::client {
namespace {

// Absolute, without "." and ".." and without a trailing slash.
std::filesystem::path cleanPath(const std::string& argument) {
  std::error_code ignored;
  auto path = std::filesystem::absolute(argument, ignored).lexically_normal();
  // Normalising keeps a trailing slash as an empty last part, so "/apps/Notes.app/" would have no
  // stem to fall back on as a name; its parent path is "/apps/Notes.app". The root has no last
  // part either and must stay as it is.
  if (!path.has_filename() && path.has_parent_path() && path != path.root_path()) {
    path = path.parent_path();
  }
  return path;
}

std::optional<CatalogueEntry> entryAt(const std::filesystem::path& folder,
                                      const platform::BundleReader& bundles) {
  const auto bundle = bundles.open(folder);
  if (!bundle || !bundle->identifier || bundle->identifier->empty()) return std::nullopt;
  return CatalogueEntry{
      .name = bundle->name.value_or(folder.stem().string()),
      .id = *bundle->identifier,
      .kind = ApplicationKind::bundle,
      .path = folder.string(),
      .icon = {},
      .isProtected =
          FocusApplicationPolicy::protectedBundleIdentifiers().contains(*bundle->identifier)};
}

// The entries of `folder`'s subfolders, each either a bundle or, while `depth` lasts, a folder
// of bundles.
void collect(const std::filesystem::path& folder, int depth, const platform::BundleReader& bundles,
             std::vector<CatalogueEntry>& found) {
  std::error_code error;
  std::filesystem::directory_iterator children(
      folder, std::filesystem::directory_options::skip_permission_denied, error);
  // A folder that fails to open leaves `error` set and the loop never starts; a failure midway
  // ends it but keeps what was already found.
  for (; !error && children != std::filesystem::directory_iterator(); children.increment(error)) {
    std::error_code ignored;
    if (!children->is_directory(ignored)) continue;
    const auto& path = children->path();
    // A bundle is not searched for others inside it, even when it gives no entry.
    if (isBundleArgument(path.filename().string())) {
      if (auto entry = entryAt(path, bundles)) found.push_back(std::move(*entry));
    } else if (depth > 0) {
      collect(path, depth - 1, bundles, found);
    }
  }
}

}  // namespace

bool isBundleArgument(std::string_view argument) {
  while (argument.size() > 1 && argument.back() == '/') argument.remove_suffix(1);
  // The name needs something before the suffix, so ".app" alone is refused, while "Notes.APP/"
  // loses its slash and matches.
  if (argument.size() <= 4) return false;
  const std::string_view tail = argument.substr(argument.size() - 4);
  return std::ranges::equal(tail, std::string_view(".app"), [](char a, char b) {
    return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
  });
}

Result<FocusApplication> bundleAt(const std::string& argument,
                                  const platform::BundleReader& bundles) {
  const auto entry = entryAt(cleanPath(argument), bundles);
  if (!entry) {
    return fail(clientError("\u201C" + argument +
                            "\u201D isn't an application. Name its bundle directory, the folder "
                            "ending in .app that holds Contents/Info.plist."));
  }
  return applicationOf(*entry);
}

std::vector<CatalogueEntry> listBundles(const std::vector<std::filesystem::path>& folders,
                                        const platform::BundleReader& bundles) {
  std::vector<CatalogueEntry> found;
  // Depth 1 reaches "Utilities/Notes.app" but not "Utilities/More/Notes.app". Nothing is sorted
  // here.
  for (const auto& folder : folders) collect(folder, 1, bundles, found);
  return found;
}

}  // namespace kolvex::client
