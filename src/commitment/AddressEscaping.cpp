#include "commitment/AddressEscaping.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace kolvex {
namespace {

enum class Part { authority, path, query, fragment };

constexpr bool isAlpha(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

constexpr bool isDigit(unsigned char c) {
  return c >= '0' && c <= '9';
}

bool isHexDigit(unsigned char c) {
  return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." )
bool isScheme(std::string_view text) {
  if (text.empty() || !isAlpha(static_cast<unsigned char>(text.front()))) return false;
  return std::all_of(text.begin(), text.end(), [](unsigned char c) {
    return isAlpha(c) || isDigit(c) || c == '+' || c == '-' || c == '.';
  });
}

// pchar without pct-encoded, and "/": what a path segment, a query and a fragment share. A
// table, since every byte of every entry is looked up.
constexpr std::array<bool, 256> kPathBytes = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 256; ++c) table[c] = isAlpha(c) || isDigit(c);
  for (const char c : std::string_view("-._~!$&'()*+,;=:@/"))
    table[static_cast<unsigned char>(c)] = true;
  return table;
}();

bool isPathByte(unsigned char c) {
  return kPathBytes[c];
}

// Bytes that may stand as they are anywhere in an address.
constexpr std::array<bool, 256> kPlainBytes = [] {
  std::array<bool, 256> table = kPathBytes;
  table['?'] = true;
  return table;
}();

bool isEscape(std::string_view text, std::size_t at) {
  return text[at] == '%' && at + 2 < text.size() &&
         isHexDigit(static_cast<unsigned char>(text[at + 1])) &&
         isHexDigit(static_cast<unsigned char>(text[at + 2]));
}

// Whether byte `at` may stay as it is in `part`; moves `part` on at the delimiter that begins
// the next one.
bool keeps(std::string_view text, std::size_t at, Part& part) {
  const auto c = static_cast<unsigned char>(text[at]);
  switch (part) {
    case Part::authority:
      if (c == '/') part = Part::path;
      if (c == '?') part = Part::query;
      if (c == '#') part = Part::fragment;
      return c < 0x80;
    case Part::path:
      if (c == '?') part = Part::query;
      if (c == '#') part = Part::fragment;
      return c == '?' || c == '#' || isPathByte(c) || isEscape(text, at);
    case Part::query:
      if (c == '#') part = Part::fragment;
      return c == '?' || c == '#' || isPathByte(c) || isEscape(text, at);
    case Part::fragment:
      return c == '?' || isPathByte(c) || isEscape(text, at);
  }
  return true;
}

}  // namespace

std::string escapedAddress(std::string address) {
  // Most entries need nothing, and every entry passes here: without a byte that needs a look
  // at its place, and with at most the one "#" that begins a fragment, there is no need to
  // find the places.
  std::size_t hashes = 0;
  const bool plain = std::all_of(address.begin(), address.end(), [&hashes](unsigned char c) {
    hashes += c == '#';
    return kPlainBytes[c] || c == '#';
  });
  if (plain && hashes <= 1) return address;
  const std::size_t separator = address.find("://");
  if (separator == std::string::npos || !isScheme(std::string_view(address).substr(0, separator)))
    return address;
  const std::size_t authority = separator + 3;
  Part part = Part::authority;
  std::size_t at = authority;
  while (at < address.size() && keeps(address, at, part)) ++at;
  if (at == address.size()) return address;

  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string escaped = address.substr(0, at);
  for (; at < address.size(); ++at) {
    if (keeps(address, at, part)) {
      escaped += address[at];
      continue;
    }
    const auto c = static_cast<unsigned char>(address[at]);
    escaped += '%';
    escaped += kHex[c >> 4];
    escaped += kHex[c & 0xF];
  }
  return escaped;
}

}  // namespace kolvex
