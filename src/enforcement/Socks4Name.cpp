#include "enforcement/Socks4Name.hpp"

#include <algorithm>
#include <cstddef>

namespace kolvex {
namespace {

constexpr std::uint8_t kVersion = 4;
constexpr std::uint8_t kConnect = 1;
constexpr std::uint8_t kBind = 2;
constexpr std::size_t kHeader = 8;  // version, command, port, address

}  // namespace

NameReading readSocks4Name(std::span<const std::uint8_t> bytes) {
  if (!bytes.empty() && bytes[0] != kVersion) return NameReading::nameless();
  if (bytes.size() > 1 && bytes[1] != kConnect && bytes[1] != kBind) return NameReading::nameless();
  if (bytes.size() < kHeader) return NameReading::partial();
  const bool namesDomain = bytes[4] == 0 && bytes[5] == 0 && bytes[6] == 0 && bytes[7] != 0;
  const auto userEnd = std::find(bytes.begin() + kHeader, bytes.end(), std::uint8_t{0});
  if (userEnd == bytes.end()) return NameReading::partial();
  if (!namesDomain) return NameReading::nameless();
  const auto domainEnd = std::find(userEnd + 1, bytes.end(), std::uint8_t{0});
  if (domainEnd == bytes.end()) return NameReading::partial();
  NameReading reading;
  if (domainEnd != userEnd + 1) reading.names.emplace_back(userEnd + 1, domainEnd);
  return reading;
}

}  // namespace kolvex
