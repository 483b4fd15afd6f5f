#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "enforcement/Socks4Name.hpp"
#include "enforcement/Socks5Name.hpp"
#include "support/FirstBytes.hpp"

namespace kolvex {
namespace {

using test::Bytes;

struct SocksCase {
  const char* name;
  Bytes bytes;
  bool ended;
  std::vector<std::string> names;
  bool awaitsServer = false;
  friend void PrintTo(const SocksCase& c, std::ostream* out) { *out << c.name; }
};

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
Bytes text(std::string_view s) {
  return test::bytesOf(s);
}

// SOCKS4: version, command, port 80, then an address.
const Bytes kSocks4Connect{0x04, 0x01, 0x00, 0x50};
const Bytes kSocks4aAddress{0x00, 0x00, 0x00, 0x01};
const Bytes kNul{0x00};

class ReadSocks4Name : public testing::TestWithParam<SocksCase> {};

TEST_P(ReadSocks4Name, ReadsTheRequest) {
  const SocksCase& c = GetParam();
  const NameReading reading = readSocks4Name(c.bytes);
  EXPECT_EQ(reading.ended, c.ended);
  EXPECT_EQ(reading.names, c.names);
  EXPECT_FALSE(reading.awaitsServer);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, ReadSocks4Name,
    testing::Values(
        SocksCase{"socks4a",
                  kSocks4Connect + kSocks4aAddress + text("user") + kNul + text("a.test") + kNul,
                  true,
                  {"a.test"}},
        SocksCase{"socks4a bind, no user",
                  Bytes{0x04, 0x02, 0x00, 0x50} + kSocks4aAddress + kNul + text("a.test") + kNul,
                  true,
                  {"a.test"}},
        SocksCase{"socks4 to an address",
                  kSocks4Connect + Bytes{10, 0, 0, 1} + text("u") + kNul,
                  true,
                  {}},
        SocksCase{"address 0.0.0.0 is no socks4a",
                  kSocks4Connect + Bytes{0, 0, 0, 0} + kNul + text("a.test") + kNul,
                  true,
                  {}},
        SocksCase{"an empty domain", kSocks4Connect + kSocks4aAddress + kNul + kNul, true, {}},
        SocksCase{"the header in part", Bytes{0x04, 0x01, 0x00}, false, {}},
        SocksCase{"the user id in part", kSocks4Connect + kSocks4aAddress + text("us"), false, {}},
        SocksCase{"the domain in part",
                  kSocks4Connect + kSocks4aAddress + kNul + text("a.te"),
                  false,
                  {}},
        SocksCase{"an unknown command", Bytes{0x04, 0x03}, true, {}},
        SocksCase{"another version", Bytes{0x05}, true, {}}));

const Bytes kGreeting{0x05, 0x01, 0x00};
const Bytes kGreetingWithPassword{0x05, 0x02, 0x00, 0x02};
const Bytes kUserPassword = Bytes{0x01, 0x04} + text("user") + Bytes{0x02} + text("pw");
Bytes connectTo(std::string_view domain) {
  return Bytes{0x05, 0x01, 0x00, 0x03, static_cast<std::uint8_t>(domain.size())} + text(domain) +
         Bytes{0x01, 0xbb};
}

class ReadSocks5Name : public testing::TestWithParam<SocksCase> {};

TEST_P(ReadSocks5Name, ReadsTheRequest) {
  const SocksCase& c = GetParam();
  const NameReading reading = readSocks5Name(c.bytes);
  EXPECT_EQ(reading.ended, c.ended);
  EXPECT_EQ(reading.names, c.names);
  EXPECT_EQ(reading.awaitsServer, c.awaitsServer);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, ReadSocks5Name,
    testing::Values(
        SocksCase{"greeting and request", kGreeting + connectTo("a.test"), true, {"a.test"}},
        SocksCase{"with user and password",
                  kGreetingWithPassword + kUserPassword + connectTo("a.test"),
                  true,
                  {"a.test"}},
        SocksCase{"password offered, not chosen",
                  kGreetingWithPassword + connectTo("a.test"),
                  true,
                  {"a.test"}},
        SocksCase{"the greeting alone", kGreeting, false, {}, true},
        SocksCase{"greeting and sub-negotiation alone",
                  kGreetingWithPassword + kUserPassword,
                  false,
                  {},
                  true},
        SocksCase{"the greeting in part", Bytes{0x05, 0x02, 0x00}, false, {}},
        SocksCase{"the sub-negotiation in part",
                  kGreetingWithPassword + Bytes{0x01, 0x04, 'u'},
                  false,
                  {}},
        SocksCase{"the request in part", kGreeting + Bytes{0x05, 0x01}, false, {}},
        SocksCase{"the domain in part",
                  kGreeting + Bytes{0x05, 0x01, 0x00, 0x03, 0x06, 'a', '.'},
                  false,
                  {}},
        SocksCase{"the domain whole, the port not",
                  kGreeting + Bytes{0x05, 0x01, 0x00, 0x03, 0x01, 'a'},
                  true,
                  {"a"}},
        SocksCase{"to an IPv4 address",
                  kGreeting + Bytes{0x05, 0x01, 0x00, 0x01, 10, 0, 0, 1, 0, 80},
                  true,
                  {}},
        SocksCase{"to an IPv6 address", kGreeting + Bytes{0x05, 0x01, 0x00, 0x04}, true, {}},
        SocksCase{"an unknown address type", kGreeting + Bytes{0x05, 0x01, 0x00, 0x07}, true, {}},
        SocksCase{"an empty domain", kGreeting + Bytes{0x05, 0x01, 0x00, 0x03, 0x00}, true, {}},
        SocksCase{"an unknown command", kGreeting + Bytes{0x05, 0x09}, true, {}},
        SocksCase{"no methods", Bytes{0x05, 0x00}, true, {}},
        SocksCase{"a sub-negotiation that was not offered", kGreeting + kUserPassword, true, {}},
        SocksCase{"another version", Bytes{0x04}, true, {}}));

TEST(ReadSocksNameCaptured, ReadsCurlsRequests) {
  int seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(test::capturedDirectory())) {
    const std::string file = entry.path().filename().string();
    if (!file.starts_with("socks")) continue;
    ++seen;
    SCOPED_TRACE(file);
    const Bytes bytes = test::readCapture(entry.path());
    const NameReading reading =
        file.starts_with("socks5") ? readSocks5Name(bytes) : readSocks4Name(bytes);
    EXPECT_TRUE(reading.ended);
    EXPECT_EQ(reading.names, std::vector<std::string>{"www.example-blocked.com"});
  }
  EXPECT_EQ(seen, 3);
}

}  // namespace
}  // namespace kolvex
