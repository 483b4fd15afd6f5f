#include "platform/linux/InfoPlist.hpp"

#include <cstdint>
#include <limits>
#include <memory>

#include "platform/linux/Plist.hpp"

namespace kolvex::platform {

namespace {

std::optional<std::string> stringValue(plist_t dictionary, const char* key) {
  plist_t node = plist_dict_get_item(dictionary, key);
  if (node == nullptr || plist_get_node_type(node) != PLIST_STRING) return std::nullopt;
  std::uint64_t length = 0;
  const char* text = plist_get_string_ptr(node, &length);
  if (text == nullptr) return std::nullopt;
  return std::string(text, static_cast<std::size_t>(length));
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
  InfoPlist info{stringValue(root, "CFBundleIdentifier"), stringValue(root, "CFBundleExecutable")};
  if (info.executableName && info.executableName->empty()) info.executableName.reset();
  return info;
}

}  // namespace kolvex::platform
