#include "platform/linux/Plist.hpp"

#include <cstdint>
#include <string_view>

namespace kolvex::platform {

Result<std::optional<std::string>> plistString(plist_t dictionary, const char* key) {
  // A null or non-dictionary node counts as a missing string, not as an error.
  if (dictionary == nullptr || plist_get_node_type(dictionary) != PLIST_DICT) {
    return std::optional<std::string>();
  }
  plist_t item = plist_dict_get_item(dictionary, key);
  if (item == nullptr || plist_get_node_type(item) != PLIST_STRING) {
    return std::optional<std::string>();
  }
  std::uint64_t length = 0;
  const char* value = plist_get_string_ptr(item, &length);
  if (value == nullptr) return std::optional<std::string>();
  const std::string_view text(value, static_cast<std::size_t>(length));
  if (text.find('\0') != std::string_view::npos) {
    return fail(Error{"PropertyList", 1,
                      "The string under \"" + std::string(key) + "\" holds a NUL byte."});
  }
  return std::optional<std::string>(std::string(text));
}

}  // namespace kolvex::platform
