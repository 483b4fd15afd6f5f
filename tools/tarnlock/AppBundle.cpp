#include "AppBundle.hpp"

#include <plist/plist.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

namespace kolvex::tarnlock {
namespace {

Error appError(const std::string& message) {
  return Error{"Client", 1, message};
}

std::optional<std::string> bundleName(const std::filesystem::path& directory) {
  std::ifstream file(directory / "Contents" / "Info.plist", std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  const std::string text = bytes.str();
  if (text.empty()) return std::nullopt;
  plist_t root = nullptr;
  plist_from_memory(text.data(), static_cast<std::uint32_t>(text.size()), &root);
  const std::unique_ptr<void, void (*)(plist_t)> owner(root, plist_free);
  if (root == nullptr || plist_get_node_type(root) != PLIST_DICT) return std::nullopt;
  plist_t item = plist_dict_get_item(root, "CFBundleName");
  if (item == nullptr || plist_get_node_type(item) != PLIST_STRING) return std::nullopt;
  char* value = nullptr;
  plist_get_string_val(item, &value);
  if (value == nullptr) return std::nullopt;
  std::string name(value);
  std::free(value);
  if (name.empty()) return std::nullopt;
  return name;
}

// Absolute, without "." and ".." and without a trailing slash.
std::filesystem::path cleanPath(const std::string& argument) {
  std::error_code ignored;
  auto path = std::filesystem::absolute(argument, ignored).lexically_normal();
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
    return fail(appError("\xE2\x80\x9C" + argument +
                         "\xE2\x80\x9D isn't an application. Name its bundle directory, the "
                         "folder ending in .app that holds Contents/Info.plist."));
  }
  auto name = bundleName(path);
  if (!name) name = path.stem().string();
  return FocusApplication{
      .bundleIdentifier = *bundle->identifier, .name = *name, .path = path.string()};
}

}  // namespace kolvex::tarnlock
