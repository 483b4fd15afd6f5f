#include "commitment/ShellLink.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

namespace kolvex::ShellLink {
namespace {

constexpr std::size_t kHeaderSize = 0x4C;
constexpr std::array<unsigned char, 16> kLinkClassId = {
    0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
constexpr std::uint32_t kHasTargetIdList = 0x1;
constexpr std::uint32_t kHasLinkInfo = 0x2;
constexpr std::uint32_t kVolumeAndLocalBasePath = 0x1;
// Far longer than a Windows path gets.
constexpr std::size_t kMaxPathBytes = 4096;

// Little-endian reads that fail past the end.
std::optional<std::uint32_t> read(std::string_view bytes, std::size_t at, std::size_t width) {
  if (at > bytes.size() || bytes.size() - at < width) return std::nullopt;
  std::uint32_t value = 0;
  for (std::size_t byte = 0; byte < width; ++byte) {
    value |= std::uint32_t(static_cast<unsigned char>(bytes[at + byte])) << (8 * byte);
  }
  return value;
}

// The NUL-terminated text at `at`, within `bytes`.
std::optional<std::string> textAt(std::string_view bytes, std::size_t at) {
  if (at >= bytes.size()) return std::nullopt;
  const std::string_view rest = bytes.substr(at, kMaxPathBytes + 1);
  const auto end = rest.find('\0');
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(rest.substr(0, end));
}

bool isPrintable(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x20 && byte != 0x7F;
  });
}

}  // namespace

std::optional<std::string> targetOf(std::string_view bytes) {
  if (read(bytes, 0, 4) != kHeaderSize || bytes.size() < kHeaderSize ||
      !std::equal(kLinkClassId.begin(), kLinkClassId.end(), bytes.begin() + 4,
                  [](unsigned char a, char b) { return a == static_cast<unsigned char>(b); })) {
    return std::nullopt;
  }
  const auto flags = read(bytes, 20, 4);
  if (!flags || (*flags & kHasLinkInfo) == 0) return std::nullopt;
  std::size_t info = kHeaderSize;
  if ((*flags & kHasTargetIdList) != 0) {
    const auto idListSize = read(bytes, info, 2);
    if (!idListSize) return std::nullopt;
    info += 2 + *idListSize;
  }
  const auto infoSize = read(bytes, info, 4);
  const auto infoFlags = read(bytes, info + 8, 4);
  const auto baseOffset = read(bytes, info + 16, 4);
  const auto suffixOffset = read(bytes, info + 24, 4);
  if (!infoSize || !infoFlags || !baseOffset || !suffixOffset ||
      (*infoFlags & kVolumeAndLocalBasePath) == 0 || *infoSize > bytes.size() - info ||
      *baseOffset >= *infoSize || *suffixOffset >= *infoSize) {
    return std::nullopt;
  }
  // Only the bytes of the link information: an offset cannot reach beyond it.
  const std::string_view block = bytes.substr(info, *infoSize);
  const auto base = textAt(block, *baseOffset);
  const auto suffix = textAt(block, *suffixOffset);
  if (!base || base->empty() || !suffix) return std::nullopt;
  std::string path = *base + *suffix;
  if (path.size() > kMaxPathBytes || !isPrintable(path)) return std::nullopt;
  return path;
}

}  // namespace kolvex::ShellLink
