#include "platform/exec/linux/ProcConnector.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kolvex::platform::connector {
namespace {

std::vector<std::uint8_t> bytesOf(const std::string& hex) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

std::string hexOf(const std::vector<std::uint8_t>& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (const std::uint8_t byte : bytes) {
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 0xf];
  }
  return hex;
}

// Datagrams read from the connector of a running kernel: /bin/true started as process 32358
// (0x7e66) by process 32312 (0x7e38), and the kernel's acknowledgement of a subscription.
const std::string kExec =
    "4c00000003000000110000000000000001000000010000001100000000000000280000000200000001000000"
    "daeec28f3a010000667e0000667e000000000000000000000000000000000000";
const std::string kFork =
    "4c00000003000000100000000000000001000000010000001000000000000000280000000100000001000000"
    "6a33a48f3a010000387e0000387e0000667e0000667e00000000000000000000";
const std::string kExit =
    "4c00000003000000120000000000000001000000010000001200000000000000280000000000008001000000"
    "ced561903a010000667e0000667e00000000000011000000387e0000387e0000";
const std::string kAcknowledgement =
    "4c000000030000000f0000000000000001000000010000000f00000001000000280000000000000001000000"
    "471fa18f3a010000000000000000000000000000000000000000000000000000";

// `datagram` with the bytes from `byteOffset` on replaced by `hex`.
std::string withField(std::string datagram, std::size_t byteOffset, const std::string& hex) {
  return datagram.replace(byteOffset * 2, hex.size(), hex);
}

TEST(ProcConnectorTest, ReadsTheProgramStartsOfEachDatagram) {
  struct Case {
    const char* name;
    std::string hex;
    std::vector<int> executed;
    bool malformed;
  };
  const std::vector<Case> cases{
      {"a program start", kExec, {32358}, false},
      {"a fork", kFork, {}, false},
      {"an exit", kExit, {}, false},
      {"the acknowledgement of a subscription", kAcknowledgement, {}, false},
      {"two reports in one datagram, in order",
       kExec + withField(kExec, 56, "01020000"),
       {32358, 0x0201},
       false},
      {"nothing at all", "", {}, false},
      {"another connector's message", withField(kExec, 16, "02000000"), {}, false},
      {"another value of the process connector", withField(kExec, 20, "02000000"), {}, false},
      {"a netlink error message", withField(kExec, 4, "0200"), {}, false},
      {"cut inside the report", kExec.substr(0, 2 * 60), {}, true},
      {"cut inside the netlink header", kExec.substr(0, 2 * 10), {}, true},
      {"a netlink length past the end", withField(kExec, 0, "4d000000"), {}, true},
      {"a netlink length shorter than its header", withField(kExec, 0, "08000000"), {}, true},
      {"a connector length past the end", withField(kExec, 32, "2900"), {}, true},
      {"a connector length that stops before the process", withField(kExec, 32, "1400"), {}, true},
      {"process 0", withField(kExec, 56, "00000000"), {}, true},
      {"a report, then stray bytes", kExec + "010203", {32358}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto bytes = bytesOf(c.hex);
    const Datagram datagram = parseDatagram(bytes);
    EXPECT_EQ(datagram.executed, c.executed);
    EXPECT_EQ(datagram.malformed, c.malformed);
  }
}

// A change of user IDs names its thread group where a program start does; only its report type
// (4) tells it apart.
TEST(ProcConnectorTest, ReadsTheUserIdChangesApartFromProgramStarts) {
  const std::string uidChange = withField(kExec, 36, "04000000");
  struct Case {
    const char* name;
    std::string hex;
    std::vector<int> executed;
    std::vector<int> idsChanged;
  };
  const std::vector<Case> cases{
      {"a change of user IDs", uidChange, {}, {32358}},
      {"a program start, then a change",
       kExec + withField(uidChange, 56, "01020000"),
       {32358},
       {0x0201}},
      {"a change of group IDs", withField(kExec, 36, "40000000"), {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Datagram datagram = parseDatagram(bytesOf(c.hex));
    EXPECT_EQ(datagram.executed, c.executed);
    EXPECT_EQ(datagram.idsChanged, c.idsChanged);
    EXPECT_FALSE(datagram.malformed);
  }
}

TEST(ProcConnectorTest, ControlMessagesHaveTheKernelsLayout) {
  struct Case {
    const char* name;
    bool listen;
    bool filtered;
    std::string hex;
  };
  // netlink header (length, NLMSG_DONE, sequence), connector header (CN_IDX_PROC, CN_VAL_PROC,
  // sequence, data length), then the operation and, filtered, the wanted events (exec 2 and
  // user IDs 4).
  const std::vector<Case> cases{
      {"subscribe", true, false,
       "2800000003000000070000000000000001000000010000000700000000000000040000000100000"
       "0"},
      {"subscribe to program starts and user-ID changes only", true, true,
       "2c0000000300000007000000000000000100000001000000070000000000000008000000010000000"
       "6000000"},
      {"unsubscribe", false, false,
       "2800000003000000070000000000000001000000010000000700000000000000040000000200000"
       "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hexOf(controlMessage(c.listen, c.filtered, 7)), c.hex);
  }
}

}  // namespace
}  // namespace kolvex::platform::connector
