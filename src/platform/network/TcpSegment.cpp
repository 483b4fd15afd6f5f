#include "platform/network/TcpSegment.hpp"

#include <algorithm>
#include <cstring>
#include <functional>
#include <string_view>

namespace kolvex::platform {
namespace {

constexpr std::uint8_t kTcp = 6;

std::uint16_t be16(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] << 8 | bytes[at + 1]);
}

std::uint32_t be32(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint32_t>(be16(bytes, at)) << 16 | be16(bytes, at + 2);
}

// The TCP part, from `offset` to `end` (the end the network header names, within the bytes).
std::optional<TcpSegment> readTcp(std::span<const std::uint8_t> packet, std::size_t offset,
                                  std::size_t end, TcpSegment segment) {
  if (end < offset + 20) return std::nullopt;
  const std::size_t headerLength = static_cast<std::size_t>(packet[offset + 12] >> 4) * 4;
  if (headerLength < 20 || offset + headerLength > end) return std::nullopt;
  std::memcpy(segment.key.data() + 33, packet.data() + offset, 4);  // both ports
  segment.sequence = be32(packet, offset + 4);
  segment.acknowledgement = be32(packet, offset + 8);
  const std::uint8_t flags = packet[offset + 13];
  segment.finishes = (flags & 0x05) != 0;
  segment.payload = packet.subspan(offset + headerLength, end - offset - headerLength);
  return segment;
}

}  // namespace

std::size_t ConnectionKeyHash::operator()(const ConnectionKey& key) const noexcept {
  return std::hash<std::string_view>{}(
      std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
}

std::optional<TcpSegment> readTcpSegment(std::span<const std::uint8_t> packet) {
  if (packet.empty()) return std::nullopt;
  TcpSegment segment;
  const int version = packet[0] >> 4;
  if (version == 4) {
    if (packet.size() < 20) return std::nullopt;
    const std::size_t headerLength = static_cast<std::size_t>(packet[0] & 0x0f) * 4;
    const std::size_t total = be16(packet, 2);
    if (headerLength < 20 || packet[9] != kTcp || total < headerLength) return std::nullopt;
    // A later fragment carries no TCP header of its own.
    if ((be16(packet, 6) & 0x1fff) != 0) return std::nullopt;
    segment.key[0] = 4;
    std::memcpy(segment.key.data() + 1, packet.data() + 12, 4);
    std::memcpy(segment.key.data() + 17, packet.data() + 16, 4);
    return readTcp(packet, headerLength, std::min(total, packet.size()), segment);
  }
  if (version == 6) {
    if (packet.size() < 40 || packet[6] != kTcp) return std::nullopt;
    segment.key[0] = 6;
    std::memcpy(segment.key.data() + 1, packet.data() + 8, 16);
    std::memcpy(segment.key.data() + 17, packet.data() + 24, 16);
    // A payload length of 0 with bytes present is a jumbo or offloaded packet: take the bytes.
    const std::size_t length = be16(packet, 4);
    const std::size_t end = length == 0 ? packet.size() : std::min(40 + length, packet.size());
    return readTcp(packet, 40, end, segment);
  }
  return std::nullopt;
}

}  // namespace kolvex::platform
