#include "platform/apps/linux/Plist.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace kolvex::platform {

Result<std::optional<std::string>> plistString(plist_t dictionary, const char* key) {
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

namespace {

// The unsigned big-endian number in the first `size` bytes (at most 8).
std::uint64_t bigEndian(std::string_view bytes, std::size_t size = 8) {
  std::uint64_t value = 0;
  for (const char byte : bytes.substr(0, size))
    value = (value << 8) | static_cast<unsigned char>(byte);
  return value;
}

}  // namespace

bool hasSoundBinaryTrailer(std::string_view bytes) {
  // "bplist" and a two-character version; the trailer is the last 32 bytes.
  constexpr std::size_t kHeader = 8;
  constexpr std::size_t kTrailer = 32;
  if (!bytes.starts_with("bplist") || bytes.size() < kHeader + kTrailer) return true;
  const std::string_view trailer = bytes.substr(bytes.size() - kTrailer);
  const std::size_t offsetSize = static_cast<unsigned char>(trailer[6]);
  const std::uint64_t objects = bigEndian(trailer.substr(8));
  const std::uint64_t root = bigEndian(trailer.substr(16));
  const std::uint64_t table = bigEndian(trailer.substr(24));
  const std::uint64_t tableEnd = bytes.size() - kTrailer;
  if (table < kHeader || table > tableEnd || offsetSize == 0 || offsetSize > 8) return false;
  if (objects > (tableEnd - table) / offsetSize || root >= objects) return false;
  // Every object starts between the header and the offset table.
  for (std::uint64_t index = 0; index < objects; ++index) {
    const std::uint64_t start = bigEndian(bytes.substr(table + index * offsetSize), offsetSize);
    if (start < kHeader || start >= table) return false;
  }
  return true;
}

}  // namespace kolvex::platform
