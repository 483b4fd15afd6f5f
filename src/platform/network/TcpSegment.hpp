#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace kolvex::platform {

// One TCP connection, one direction: the family, both addresses (IPv4 in the first four bytes)
// and both ports, as bytes, so that it hashes and compares as one value.
using ConnectionKey = std::array<std::uint8_t, 1 + 16 + 16 + 2 + 2>;

struct ConnectionKeyHash {
  std::size_t operator()(const ConnectionKey& key) const noexcept;
};

// What the reader needs of one packet: its connection, where its payload begins in the stream,
// and the payload bytes that the queue copied (possibly fewer than the packet holds).
struct TcpSegment {
  ConnectionKey key{};
  std::uint32_t sequence = 0;
  std::uint32_t acknowledgement = 0;  // what it acknowledges of the server's stream
  std::span<const std::uint8_t> payload;
  bool finishes = false;  // FIN or RST: no more bytes will come
};

// Reads an IPv4 or IPv6 packet from its network header on. Nothing for anything but TCP with
// sound headers (an IPv6 packet with extension headers before TCP is none of the filter's: its
// rules match TCP through the next-header field alone). The payload is bounded by the packet's
// own length field, since a packet the queue hands over whole (segmentation offload) still
// names its length, and by the bytes present.
std::optional<TcpSegment> readTcpSegment(std::span<const std::uint8_t> packet);

}  // namespace kolvex::platform
