#include "platform/network/TcpSegment.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kolvex::platform {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A TCP header of `options` extra bytes, ports 40000 -> 443, the given sequence and flags.
Bytes tcp(std::uint32_t sequence, std::uint8_t flags, std::size_t options = 0) {
  Bytes header(20 + options, 0);
  header[0] = 0x9c, header[1] = 0x40, header[2] = 0x01, header[3] = 0xbb;
  for (int i = 0; i < 4; ++i) header[4 + i] = static_cast<std::uint8_t>(sequence >> (24 - 8 * i));
  header[12] = static_cast<std::uint8_t>((20 + options) / 4 << 4);
  header[13] = flags;
  return header;
}

Bytes ipv4(const Bytes& transport, const std::string& payload, std::size_t claimed = 0,
           std::uint8_t protocol = 6) {
  Bytes packet(20, 0);
  packet[0] = 0x45;
  const std::size_t total = claimed != 0 ? claimed : 20 + transport.size() + payload.size();
  packet[2] = static_cast<std::uint8_t>(total >> 8), packet[3] = static_cast<std::uint8_t>(total);
  packet[9] = protocol;
  const std::uint8_t addresses[8] = {203, 0, 113, 1, 203, 0, 113, 10};
  std::copy(addresses, addresses + 8, packet.begin() + 12);
  packet.insert(packet.end(), transport.begin(), transport.end());
  packet.insert(packet.end(), payload.begin(), payload.end());
  return packet;
}

Bytes ipv6(const Bytes& transport, const std::string& payload, std::uint8_t next = 6,
           bool zeroLength = false) {
  Bytes packet(40, 0);
  packet[0] = 0x60;
  const std::size_t length = zeroLength ? 0 : transport.size() + payload.size();
  packet[4] = static_cast<std::uint8_t>(length >> 8), packet[5] = static_cast<std::uint8_t>(length);
  packet[6] = next;
  packet[23] = 1, packet[39] = 0x10;
  packet.insert(packet.end(), transport.begin(), transport.end());
  packet.insert(packet.end(), payload.begin(), payload.end());
  return packet;
}

std::string text(std::span<const std::uint8_t> bytes) {
  return std::string(bytes.begin(), bytes.end());
}

TEST(TcpSegment, ReadsPayloadAndSequenceOfBothFamilies) {
  struct Case {
    const char* name;
    Bytes packet;
    std::uint32_t sequence;
    std::string payload;
    bool finishes;
  };
  const std::vector<Case> cases = {
      {"ipv4", ipv4(tcp(1000, 0x18), "GET / HTTP/1.1\r\n"), 1000, "GET / HTTP/1.1\r\n", false},
      {"ipv4 with options", ipv4(tcp(7, 0x10, 12), "hello"), 7, "hello", false},
      {"ipv4 handshake ack", ipv4(tcp(0xfffffff0, 0x10), ""), 0xfffffff0, "", false},
      {"ipv4 fin", ipv4(tcp(9, 0x11), "bye"), 9, "bye", true},
      {"ipv4 rst", ipv4(tcp(9, 0x04), ""), 9, "", true},
      // Ethernet padding after the packet is not payload.
      {"ipv4 padded",
       [] {
         auto p = ipv4(tcp(1, 0x18), "ab");
         p.resize(p.size() + 6);
         return p;
       }(),
       1, "ab", false},
      // The queue copied only part of an offloaded packet that names its whole length.
      {"ipv4 copied in part", ipv4(tcp(1, 0x18), "abc", 20 + 20 + 5000), 1, "abc", false},
      {"ipv6", ipv6(tcp(5, 0x18), "\x16\x03\x01"), 5, "\x16\x03\x01", false},
      {"ipv6 without length", ipv6(tcp(5, 0x18), "xyz", 6, true), 5, "xyz", false},
  };
  for (const Case& c : cases) {
    const auto segment = readTcpSegment(c.packet);
    ASSERT_TRUE(segment) << c.name;
    EXPECT_EQ(segment->sequence, c.sequence) << c.name;
    EXPECT_EQ(text(segment->payload), c.payload) << c.name;
    EXPECT_EQ(segment->finishes, c.finishes) << c.name;
  }
}

TEST(TcpSegment, RefusesWhatIsNotSoundTcp) {
  auto fragment = ipv4(tcp(1, 0x18), "x");
  fragment[7] = 0x08;  // a later fragment
  auto shortHeader = ipv4(tcp(1, 0x18), "x");
  shortHeader[0] = 0x44;
  auto longTcp = ipv4(tcp(1, 0x18), "");
  longTcp[20 + 12] = 0xf0;  // 60 bytes of header in a 40-byte packet
  auto tinyTcp = ipv4(tcp(1, 0x18), "abc");
  tinyTcp[20 + 12] = 0x40;  // 16 bytes: less than the fixed header
  const std::vector<Bytes> packets = {
      {},
      {0x45, 0, 0},
      ipv4(tcp(1, 0x18), "x", 0, 17),
      fragment,
      shortHeader,
      longTcp,
      tinyTcp,
      ipv4(tcp(1, 0x18), "x", 30),  // claims less than its headers
      ipv6(tcp(1, 0x18), "x", 0),   // an extension header first
      Bytes(30, 0x60),
      Bytes(60, 0x50),
  };
  for (std::size_t i = 0; i < packets.size(); ++i) {
    EXPECT_FALSE(readTcpSegment(packets[i])) << "packet " << i;
  }
}

TEST(TcpSegment, KeysTellConnectionsApart) {
  const auto a = readTcpSegment(ipv4(tcp(1, 0x18), "x"));
  auto otherPort = tcp(1, 0x18);
  otherPort[1] = 0x41;
  const auto b = readTcpSegment(ipv4(otherPort, "x"));
  const auto c = readTcpSegment(ipv6(tcp(1, 0x18), "x"));
  const auto again = readTcpSegment(ipv4(tcp(99, 0x10), "y"));
  ASSERT_TRUE(a && b && c && again);
  EXPECT_NE(a->key, b->key);
  EXPECT_NE(a->key, c->key);
  EXPECT_EQ(a->key, again->key);
  EXPECT_EQ(ConnectionKeyHash{}(a->key), ConnectionKeyHash{}(again->key));
}

}  // namespace
}  // namespace kolvex::platform
