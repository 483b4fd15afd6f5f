#include "enforcement/TlsServerName.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "support/FirstBytes.hpp"

namespace kolvex {
namespace {

using test::Bytes;
using test::clientHello;
using test::HelloExtension;
using test::inRecords;
using test::serverNameBody;

constexpr std::uint16_t kServerName = 0x0000;
constexpr std::uint16_t kPadding = 0x0015;
constexpr std::uint16_t kEch = 0xfe0d;

struct HelloCase {
  const char* name;
  Bytes bytes;
  bool ended;
  std::vector<std::string> names;
  bool hidesName = false;
  friend void PrintTo(const HelloCase& c, std::ostream* out) { *out << c.name; }
};

Bytes withByte(Bytes bytes, std::size_t at, std::uint8_t value) {
  bytes.at(at) = value;
  return bytes;
}

Bytes first(const Bytes& bytes, std::size_t count) {
  return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count));
}

Bytes joined(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const Bytes kHello = clientHello(
    {{0x000a, {0x00, 0x02, 0x00, 0x1d}}, {kServerName, serverNameBody({"www.example.com"})}});
// The name first, then a long padding extension: a reader may see the name before the end.
const Bytes kNameThenPadding =
    clientHello({{kServerName, serverNameBody({"early.example"})}, {kPadding, Bytes(3000, 0)}});
// Offsets in a hello message of clientHello: header 4, version 2, random 32, session 33,
// suites 6, compression 2, then the extensions' length.
constexpr std::size_t kSessionLength = 4 + 2 + 32;
constexpr std::size_t kExtensionsLength = 4 + 2 + 32 + 33 + 6 + 2;

class ReadTlsServerName : public testing::TestWithParam<HelloCase> {};

TEST_P(ReadTlsServerName, ReadsTheHello) {
  const HelloCase& c = GetParam();
  const NameReading reading = readTlsServerName(c.bytes);
  EXPECT_EQ(reading.ended, c.ended);
  EXPECT_EQ(reading.names, c.names);
  EXPECT_EQ(reading.hidesName, c.hidesName);
}

INSTANTIATE_TEST_SUITE_P(
    Hellos, ReadTlsServerName,
    testing::Values(
        HelloCase{"one record", inRecords(kHello), true, {"www.example.com"}},
        HelloCase{"a record per 100 bytes", inRecords(kHello, 100), true, {"www.example.com"}},
        HelloCase{"a record per byte", inRecords(kHello, 1), true, {"www.example.com"}},
        HelloCase{"bytes after the hello are not read",
                  joined(inRecords(kHello), Bytes{0x17, 0x03, 0x03, 0x00, 0x01, 0x00}),
                  true,
                  {"www.example.com"}},
        HelloCase{"encrypted client hello",
                  inRecords(clientHello({{kEch, Bytes(90, 1)},
                                         {kServerName, serverNameBody({"public.example"})}})),
                  true,
                  {"public.example"},
                  true},
        HelloCase{"two host names",
                  inRecords(clientHello({{kServerName, serverNameBody({"a.test", "b.test"})}})),
                  true,
                  {"a.test", "b.test"}},
        HelloCase{"no server name",
                  inRecords(clientHello({{0x000a, {0x00, 0x02, 0x00, 0x1d}}})),
                  true,
                  {}},
        HelloCase{"no extensions",
                  inRecords(first(withByte(clientHello({}), 3, 0x4b), kExtensionsLength)),
                  true,
                  {}},
        HelloCase{"nothing yet", {}, false, {}},
        HelloCase{"the first record header byte", {0x16}, false, {}},
        HelloCase{"a record header", first(inRecords(kHello), 5), false, {}},
        HelloCase{"the name's extension not arrived", first(inRecords(kHello), 95), false, {}},
        HelloCase{"the name arrived, the padding not",
                  first(inRecords(kNameThenPadding), 200),
                  false,
                  {"early.example"}},
        HelloCase{"the second record not arrived", first(inRecords(kHello, 60), 65), false, {}},
        HelloCase{"an application data record", withByte(inRecords(kHello), 0, 0x17), true, {}},
        HelloCase{"record version 2", withByte(inRecords(kHello), 1, 0x02), true, {}},
        HelloCase{"record version 2 before its length", {0x16, 0x02}, true, {}},
        HelloCase{"an empty record", Bytes{0x16, 0x03, 0x01, 0x00, 0x00}, true, {}},
        HelloCase{"a record over 16 KiB", Bytes{0x16, 0x03, 0x01, 0x40, 0x01, 0x01}, true, {}},
        HelloCase{"a server hello", inRecords(withByte(kHello, 0, 0x02)), true, {}},
        HelloCase{
            "a session id of 33 bytes", inRecords(withByte(kHello, kSessionLength, 33)), true, {}},
        HelloCase{"extensions shorter than the hello",
                  inRecords(withByte(kHello, kExtensionsLength + 1,
                                     static_cast<std::uint8_t>(kHello[kExtensionsLength + 1] - 1))),
                  true,
                  {}},
        HelloCase{"a host name longer than its list",
                  inRecords(clientHello({{kServerName, {0x00, 0x05, 0x00, 0x00, 0x09, 'a', 'b'}}})),
                  true,
                  {}},
        HelloCase{"an empty host name",
                  inRecords(clientHello({{kServerName, {0x00, 0x03, 0x00, 0x00, 0x00}}})),
                  true,
                  {}},
        HelloCase{"an extension longer than the hello",
                  inRecords(withByte(clientHello({{kServerName, serverNameBody({"a.test"})}}),
                                     kExtensionsLength + 4, 0x40)),
                  true,
                  {}},
        HelloCase{"a second record that is not a handshake",
                  joined(first(inRecords(kHello, 60), 65), Bytes{0x15, 0x03, 0x03, 0x00, 0x02}),
                  true,
                  {}}));

// Every hello captured from a real client, cut anywhere before its end, is still partial, never
// refused as malformed; whole, it gives the name it was sent with.
TEST(ReadTlsServerNameCaptured, ReadsRealHellosWholeAndInPieces) {
  int seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(test::capturedDirectory())) {
    const std::string file = entry.path().filename().string();
    if (!file.starts_with("tls-")) continue;
    ++seen;
    SCOPED_TRACE(file);
    const Bytes bytes = test::readCapture(entry.path());
    const NameReading whole = readTlsServerName(bytes);
    EXPECT_TRUE(whole.ended);
    EXPECT_EQ(whole.names, std::vector<std::string>{"www.example-blocked.com"});
    EXPECT_EQ(whole.hidesName, file.find("ech") != std::string::npos);
    for (std::size_t size = 0; size < bytes.size(); ++size) {
      const NameReading part = readTlsServerName(std::span(bytes).first(size));
      ASSERT_FALSE(part.ended) << "cut at " << size;
      ASSERT_TRUE(part.names.empty() || part.names == whole.names) << "cut at " << size;
    }
  }
  EXPECT_GE(seen, 4);
}

}  // namespace
}  // namespace kolvex
