#include "platform/apps/linux/InfoPlist.hpp"

#include <cstdint>
#include <limits>
#include <memory>

#include "platform/apps/linux/Plist.hpp"

namespace kolvex::platform {

namespace {

// A string holding a NUL byte counts as missing: as a path it would name another file.
std::optional<std::string> stringValue(plist_t dictionary, const char* key) {
  return plistString(dictionary, key).value_or(std::nullopt);
}

}  // namespace

std::optional<InfoPlist> parseInfoPlist(std::string_view bytes) {
  if (bytes.empty() || bytes.size() > std::numeric_limits<std::uint32_t>::max() ||
      !hasSoundBinaryTrailer(bytes)) {
    return std::nullopt;
  }
  plist_t root = nullptr;
  // Tells the binary form from XML by its header.
  plist_from_memory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &root);
  const PlistPtr owner(root);
  if (root == nullptr || plist_get_node_type(root) != PLIST_DICT) return std::nullopt;
  InfoPlist info{stringValue(root, "CFBundleIdentifier"), stringValue(root, "CFBundleExecutable"),
                 stringValue(root, "CFBundleName")};
  if (info.executableName && info.executableName->empty()) info.executableName.reset();
  if (info.bundleName && info.bundleName->empty()) info.bundleName.reset();
  return info;
}

}  // namespace kolvex::platform
