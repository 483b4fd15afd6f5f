#pragma once

#include <cstdint>
#include <string>

namespace kolvex::test {

// A shell link (".lnk") to the Windows path `base` + `suffix`, laid out as Windows writes one:
// the header, an item ID list, then the link information with a volume ID and the local base
// path.
inline std::string shellLinkBytes(const std::string& base, const std::string& suffix = "") {
  const auto le = [](std::uint32_t value, int width) {
    std::string bytes;
    for (int at = 0; at < width; ++at) bytes += static_cast<char>((value >> (8 * at)) & 0xFF);
    return bytes;
  };
  std::string header = le(0x4C, 4);
  header += std::string("\x01\x14\x02\x00\x00\x00\x00\x00\xC0\x00\x00\x00\x00\x00\x00\x46", 16);
  header += le(0x1 | 0x2, 4);  // an item ID list and link information
  header.resize(0x4C, '\0');
  const std::string idList = le(4, 2) + std::string("\x04\x00\x00\x00", 4);
  const std::string volume = le(0x11, 4) + le(3, 4) + le(0, 4) + le(0x10, 4) + std::string(1, '\0');
  constexpr std::uint32_t kInfoHeader = 0x1C;
  const std::uint32_t baseAt = kInfoHeader + static_cast<std::uint32_t>(volume.size());
  const std::uint32_t suffixAt = baseAt + static_cast<std::uint32_t>(base.size()) + 1;
  const std::uint32_t size = suffixAt + static_cast<std::uint32_t>(suffix.size()) + 1;
  std::string info = le(size, 4) + le(kInfoHeader, 4) + le(0x1, 4) + le(kInfoHeader, 4) +
                     le(baseAt, 4) + le(0, 4) + le(suffixAt, 4);
  info += volume + base + std::string(1, '\0') + suffix + std::string(1, '\0');
  return header + idList + info;
}

}  // namespace kolvex::test
