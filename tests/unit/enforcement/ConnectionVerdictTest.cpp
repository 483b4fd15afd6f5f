#include "enforcement/ConnectionVerdict.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "support/FirstBytes.hpp"

namespace kolvex {
namespace {

using test::Bytes;
using test::bytesOf;
using test::helloFor;
using Verdict = ConnectionVerdict;

const BlockedNames kBlocked({"blocked.test"});

Bytes first(const Bytes& bytes, std::size_t count) {
  return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count));
}

const char* nameOf(Verdict verdict) {
  switch (verdict) {
    case Verdict::wait:
      return "wait";
    case Verdict::accept:
      return "accept";
    case Verdict::refuse:
      return "refuse";
  }
  return "?";
}

// One case, judged four ways: to a blocked address or another, with more bytes to come or not.
struct JudgeCase {
  const char* name;
  Bytes bytes;
  Verdict otherAddress;        // toBlockedAddress false, complete false
  Verdict blockedAddress;      // toBlockedAddress true, complete false
  Verdict otherAddressLast;    // toBlockedAddress false, complete true
  Verdict blockedAddressLast;  // toBlockedAddress true, complete true
  friend void PrintTo(const JudgeCase& c, std::ostream* out) { *out << c.name; }
};

constexpr auto W = Verdict::wait;
constexpr auto A = Verdict::accept;
constexpr auto R = Verdict::refuse;

class JudgeConnection : public testing::TestWithParam<JudgeCase> {};

TEST_P(JudgeConnection, DecidesByTheName) {
  const JudgeCase& c = GetParam();
  EXPECT_STREQ(nameOf(judgeConnection(kBlocked, c.bytes, false, false)), nameOf(c.otherAddress));
  EXPECT_STREQ(nameOf(judgeConnection(kBlocked, c.bytes, true, false)), nameOf(c.blockedAddress));
  EXPECT_STREQ(nameOf(judgeConnection(kBlocked, c.bytes, false, true)), nameOf(c.otherAddressLast));
  EXPECT_STREQ(nameOf(judgeConnection(kBlocked, c.bytes, true, true)),
               nameOf(c.blockedAddressLast));
}

const Bytes kNeighbourHello = helloFor("neighbour.test");
const Bytes kGreeting{0x05, 0x01, 0x00};
Bytes socks5To(std::string_view domain) {
  Bytes bytes = kGreeting;
  bytes.insert(bytes.end(), {0x05, 0x01, 0x00, 0x03, static_cast<std::uint8_t>(domain.size())});
  bytes.insert(bytes.end(), domain.begin(), domain.end());
  bytes.insert(bytes.end(), {0x01, 0xbb});
  return bytes;
}
// A hello that names `name` and then breaks: its last extension runs past the hello's end.
Bytes brokenAfterName(const std::string& name) {
  Bytes hello = test::clientHello({{0, test::serverNameBody({name})}, {0x15, Bytes(10, 0)}});
  hello[hello.size() - 12] = 0x40;
  return test::inRecords(hello);
}
// Headers that run past the size bound before the header block ends.
Bytes paddedRequest(std::string_view host) {
  std::string text = "GET / HTTP/1.1\r\n";
  if (!host.empty()) text += "Host: " + std::string(host) + "\r\n";
  text += "X-Padding: " + std::string(maxFirstBytes, 'p') + "\r\nHost: blocked.test\r\n\r\n";
  return bytesOf(text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JudgeConnection,
    testing::Values(
        JudgeCase{"tls, blocked name", helloFor("blocked.test"), R, R, R, R},
        JudgeCase{"tls, subdomain in capitals with a dot", helloFor("M.Blocked.TEST."), R, R, R, R},
        JudgeCase{"tls, neighbour", kNeighbourHello, A, A, A, A},
        JudgeCase{"tls, neighbour with encrypted hello", helloFor("neighbour.test", true), A, R, A,
                  R},
        JudgeCase{"tls, blocked name with encrypted hello", helloFor("blocked.test", true), R, R, R,
                  R},
        JudgeCase{"tls, no server name", test::inRecords(test::clientHello({})), A, R, A, R},
        JudgeCase{"tls, an address as server name", helloFor("192.0.2.7"), A, R, A, R},
        JudgeCase{"tls, hello in part", first(kNeighbourHello, 30), W, W, R, R},
        JudgeCase{"tls, blocked name seen before the end",
                  first(test::inRecords(test::clientHello(
                            {{0, test::serverNameBody({"blocked.test"})}, {0x15, Bytes(500, 0)}})),
                        200),
                  R, R, R, R},
        JudgeCase{
            "tls, neighbour seen before the end",
            first(test::inRecords(test::clientHello({{0, test::serverNameBody({"neighbour.test"})},
                                                     {0x15, Bytes(500, 0)}})),
                  200),
            W, W, A, R},
        JudgeCase{"tls, neighbour, then malformed", brokenAfterName("neighbour.test"), A, R, A, R},
        JudgeCase{"tls, blocked name, then malformed", brokenAfterName("blocked.test"), R, R, R, R},
        JudgeCase{"nothing yet", {}, W, W, R, R},
        JudgeCase{"binary", Bytes{0x00, 0x01, 0x02}, A, R, A, R},
        JudgeCase{"http, blocked host",
                  bytesOf("GET / HTTP/1.1\r\nHost: www.blocked.test:80\r\n\r\n"), R, R, R, R},
        JudgeCase{"http, neighbour host", bytesOf("GET / HTTP/1.1\r\nHost: neighbour.test\r\n\r\n"),
                  A, A, A, A},
        JudgeCase{"http, neighbour and then blocked host",
                  bytesOf("GET / HTTP/1.1\r\nHost: neighbour.test\r\nHost: blocked.test\r\n\r\n"),
                  R, R, R, R},
        JudgeCase{"http, proxy request for a blocked site",
                  bytesOf("GET http://blocked.test/ HTTP/1.1\r\nHost: neighbour.test\r\n\r\n"), R,
                  R, R, R},
        JudgeCase{"http, proxy request for a blocked site in percent escapes",
                  bytesOf("GET http://blocked%2etest/ HTTP/1.1\r\n\r\n"), R, R, R, R},
        JudgeCase{"http, connect to a blocked site",
                  bytesOf("CONNECT blocked.test:443 HTTP/1.1\r\n\r\n"), R, R, R, R},
        JudgeCase{"http, blocked host, then a folded line",
                  bytesOf("GET / HTTP/1.1\r\nHost: blocked.test\r\n x\r\n\r\n"), R, R, R, R},
        JudgeCase{"http, neighbour host, then a folded line",
                  bytesOf("GET / HTTP/1.1\r\nHost: neighbour.test\r\n x\r\n\r\n"), A, R, A, R},
        JudgeCase{"http, no host", bytesOf("GET / HTTP/1.0\r\n\r\n"), A, R, A, R},
        JudgeCase{"http, an address as host",
                  bytesOf("GET / HTTP/1.1\r\nHost: [2001:db8::1]\r\n\r\n"), A, R, A, R},
        JudgeCase{"http, host read, header block not ended",
                  bytesOf("GET / HTTP/1.1\r\nHost: neighbour.test\r\n"), W, W, A, R},
        JudgeCase{"http, padding past the bound after a neighbour host",
                  paddedRequest("neighbour.test"), A, R, A, R},
        JudgeCase{"http, padding past the bound before any host", paddedRequest(""), R, R, R, R},
        JudgeCase{"socks5, blocked domain", socks5To("blocked.test"), R, R, R, R},
        JudgeCase{"socks5, neighbour domain", socks5To("neighbour.test"), A, A, A, A},
        JudgeCase{"socks5, the greeting alone", kGreeting, W, W, R, R},
        JudgeCase{"socks4a, blocked domain",
                  Bytes{0x04, 0x01, 0x00, 0x50, 0,   0,   0,   1,   0,   'b', 'l',
                        'o',  'c',  'k',  'e',  'd', '.', 't', 'e', 's', 't', 0},
                  R, R, R, R}));

TEST(JudgeConnection, WithoutBlockedNamesOnlyTheAddressMatters) {
  const BlockedNames none({});
  const Bytes partial = first(kNeighbourHello, 30);
  EXPECT_EQ(judgeConnection(none, partial, false, false), Verdict::accept);
  EXPECT_EQ(judgeConnection(none, helloFor("blocked.test"), false, true), Verdict::accept);
  EXPECT_EQ(judgeConnection(none, partial, true, false), Verdict::wait);
  EXPECT_EQ(judgeConnection(none, kNeighbourHello, true, false), Verdict::accept);
}

// The real clients' first bytes, whole and cut at every length: while they are not whole the
// verdict is `wait` (or already `refuse` once the blocked name shows), never `accept`, and whole
// they are refused for the name they carry.
TEST(JudgeConnection, RealClientsAreWaitedForThenRefused) {
  const BlockedNames blocked({"example-blocked.com"});
  const BlockedNames other({"other.test"});
  for (const auto& entry : std::filesystem::directory_iterator(test::capturedDirectory())) {
    const std::string file = entry.path().filename().string();
    SCOPED_TRACE(file);
    const Bytes bytes = test::readCapture(entry.path());
    EXPECT_EQ(judgeConnection(blocked, bytes, false, false), Verdict::refuse);
    EXPECT_EQ(judgeConnection(other, bytes, false, false), Verdict::accept);
    const bool hidesName = file.find("ech") != std::string::npos;
    EXPECT_EQ(judgeConnection(other, bytes, true, false),
              hidesName ? Verdict::refuse : Verdict::accept);
    bool refused = false;
    for (std::size_t size = 0; size < bytes.size(); ++size) {
      const std::span<const std::uint8_t> part = std::span(bytes).first(size);
      const Verdict verdict = judgeConnection(blocked, part, false, false);
      ASSERT_NE(verdict, Verdict::accept) << "cut at " << size;
      ASSERT_FALSE(refused && verdict == Verdict::wait) << "cut at " << size;
      refused = verdict == Verdict::refuse;
      if (verdict == Verdict::wait && clientAwaitsServer(part)) {
        // Only a SOCKS5 greeting (and its sub-negotiation) waits on the server.
        ASSERT_TRUE(file.starts_with("socks5")) << "cut at " << size;
      }
    }
  }
}

TEST(ClientAwaitsServer, OnlyAfterSocks5Greetings) {
  EXPECT_TRUE(clientAwaitsServer(kGreeting));
  EXPECT_FALSE(clientAwaitsServer(first(kGreeting, 2)));
  EXPECT_FALSE(clientAwaitsServer(socks5To("neighbour.test")));
  EXPECT_FALSE(clientAwaitsServer(first(kNeighbourHello, 30)));
  EXPECT_FALSE(clientAwaitsServer({}));
}

TEST(JudgeConnection, ReadsNoFurtherThanTheBound) {
  // A blocked host just past the bound is not seen; the request up to it has no name.
  std::string text = "GET / HTTP/1.1\r\nX-Padding: " + std::string(maxFirstBytes, 'p');
  const Bytes bytes = bytesOf(text + "\r\nHost: blocked.test\r\n\r\n");
  EXPECT_EQ(judgeConnection(kBlocked, bytes, false, false), Verdict::refuse);
  const Bytes underBound =
      bytesOf("GET / HTTP/1.1\r\nX-Padding: " + std::string(maxFirstBytes - 200, 'p') +
              "\r\nHost: neighbour.test\r\n\r\n");
  EXPECT_EQ(judgeConnection(kBlocked, underBound, true, false), Verdict::accept);
}

}  // namespace
}  // namespace kolvex
