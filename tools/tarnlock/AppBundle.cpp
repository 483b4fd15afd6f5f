/*
 * Turns the bundle directory a user typed into an application entry. The path is cleaned first,
 * since both the bundle reader and the fallback name depend on it. A bundle without an identifier
 * is an error, but one without a readable name takes the directory's name instead.
 */
#include "AppBundle.hpp"

#include <fstream>
#include <sstream>

#include "client/ServiceRequests.hpp"
#include "platform/linux/Plist.hpp"

namespace kolvex::tarnlock {
namespace {

std::optional<std::string> bundleName(const std::filesystem::path& directory) {
  std::ifstream file(directory / "Contents" / "Info.plist", std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  const std::string text = bytes.str();
  // A missing or unreadable file also ends up here, as empty text.
  if (text.empty()) return std::nullopt;
  plist_t root = nullptr;
  plist_from_memory(text.data(), static_cast<std::uint32_t>(text.size()), &root);
  const platform::PlistPtr owner(root);
  if (root == nullptr || plist_get_node_type(root) != PLIST_DICT) return std::nullopt;
  // A failed lookup and an absent string both become nullopt, and an empty name joins them below,
  // so the caller has one case to handle.
  auto name = platform::plistString(root, "CFBundleName").value_or(std::nullopt);
  if (name && name->empty()) return std::nullopt;
  return name;
}

// Absolute, without "." and ".." and without a trailing slash.
std::filesystem::path cleanPath(const std::string& argument) {
  std::error_code ignored;
  auto path = std::filesystem::absolute(argument, ignored).lexically_normal();
  // Normalising keeps a trailing slash, which leaves the filename empty: "/Apps/Foo.app/" becomes
  // "/Apps/Foo.app" here. The root itself stays as it is.
  if (!path.has_filename() && path.has_parent_path() && path != path.root_path()) {
    path = path.parent_path();
  }
  return path;
}

}  // namespace

Result<FocusApplication> applicationAt(const std::string& argument,
                                       const platform::BundleReader& bundles) {
  const auto path = cleanPath(argument);
  const auto bundle = bundles.open(path);
  if (!bundle || !bundle->identifier || bundle->identifier->empty()) {
    return fail(
        client::clientError("\xE2\x80\x9C" + argument +
                            "\xE2\x80\x9D isn't an application. Name its bundle directory, the "
                            "folder ending in .app that holds Contents/Info.plist."));
  }
  auto name = bundleName(path);
  // stem() drops just the last extension, so "Foo 2.1.app" gives "Foo 2.1".
  if (!name) name = path.stem().string();
  return FocusApplication{
      .bundleIdentifier = *bundle->identifier, .name = *name, .path = path.string()};
}

}  // namespace kolvex::tarnlock
