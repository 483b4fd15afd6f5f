#include "client/BlocklistFileName.hpp"

namespace kolvex::client {
namespace {

// Leaves room under the usual 255-byte limit for ".json" and for the suffix of a file that is
// moved aside.
constexpr std::size_t kLongestStem = 200;

bool keptAsItIs(unsigned char byte) {
  return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
         (byte >= '0' && byte <= '9') || byte == ' ' || byte == '-' || byte == '_' || byte >= 0x80;
}

}  // namespace

std::optional<std::string> blocklistFileName(std::string_view name) {
  if (name.empty()) return std::nullopt;
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string stem;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (keptAsItIs(byte)) {
      stem += c;
    } else {
      stem += '%';
      stem += kHex[byte >> 4];
      stem += kHex[byte & 0xF];
    }
    if (stem.size() > kLongestStem) return std::nullopt;
  }
  return stem + ".json";
}

}  // namespace kolvex::client
