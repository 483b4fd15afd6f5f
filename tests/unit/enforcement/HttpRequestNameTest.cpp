#include "enforcement/HttpRequestName.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "enforcement/HttpRequestTarget.hpp"
#include "support/FirstBytes.hpp"

namespace kolvex {
namespace {

struct RequestCase {
  const char* name;
  std::string text;
  bool ended;
  std::vector<std::string> names;
  bool malformed = false;
  friend void PrintTo(const RequestCase& c, std::ostream* out) { *out << c.name; }
};

class ReadHttpRequestName : public testing::TestWithParam<RequestCase> {};

TEST_P(ReadHttpRequestName, ReadsTheRequest) {
  const RequestCase& c = GetParam();
  const NameReading reading = readHttpRequestName(test::bytesOf(c.text));
  EXPECT_EQ(reading.ended, c.ended);
  EXPECT_EQ(reading.names, c.names);
  EXPECT_EQ(reading.malformed, c.malformed);
  EXPECT_FALSE(reading.hidesName);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, ReadHttpRequestName,
    testing::Values(
        RequestCase{"host header",
                    "GET / HTTP/1.1\r\nHost: a.test\r\nAccept: */*\r\n\r\n",
                    true,
                    {"a.test"}},
        RequestCase{"line feeds alone", "GET / HTTP/1.0\nhost: a.test\n\n", true, {"a.test"}},
        RequestCase{"header name in capitals, value padded",
                    "GET / HTTP/1.1\r\nHOST: \t a.test:8080 \r\n\r\n",
                    true,
                    {"a.test:8080"}},
        RequestCase{"absolute target and host",
                    "GET http://a.test/x?y HTTP/1.1\r\nHost: b.test\r\n\r\n",
                    true,
                    {"a.test", "b.test"}},
        RequestCase{"absolute target with user and port",
                    "POST HTTPS://user:p@ss@a.test:8443#f HTTP/1.1\r\n\r\n",
                    true,
                    {"a.test:8443"}},
        RequestCase{"connect",
                    "CONNECT a.test:443 HTTP/1.1\r\nHost: a.test:443\r\n\r\n",
                    true,
                    {"a.test:443", "a.test:443"}},
        RequestCase{"two host headers",
                    "GET / HTTP/1.1\r\nHost: a.test\r\nHost: b.test\r\n\r\n",
                    true,
                    {"a.test", "b.test"}},
        RequestCase{"no host", "GET / HTTP/1.0\r\n\r\n", true, {}},
        RequestCase{"nothing yet", "", false, {}},
        RequestCase{"part of the method", "GE", false, {}},
        RequestCase{"part of the target", "GET /pa", false, {}},
        RequestCase{"part of the version", "GET / HTT", false, {}},
        RequestCase{"the request line without its line feed", "GET / HTTP/1.1\r", false, {}},
        RequestCase{"part of the host header", "GET / HTTP/1.1\r\nHost: a.te", false, {}},
        RequestCase{"host read, header block not ended",
                    "GET / HTTP/1.1\r\nHost: a.test\r\n",
                    false,
                    {"a.test"}},
        RequestCase{"lower-case method", "get / HTTP/1.1\r\n", true, {}},
        RequestCase{"binary", std::string("\x00\x01\x02", 3), true, {}},
        RequestCase{"a method too long", std::string(25, 'A'), true, {}},
        RequestCase{"HTTP/2 preface", "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", true, {}},
        RequestCase{"HTTP/2 version in part", "PRI * HTTP/2", true, {}},
        RequestCase{"HTTP/0.9", "GET /\r\n", true, {}},
        RequestCase{"another text protocol", "SSH-2.0-OpenSSH_9.2\r\n", true, {}},
        RequestCase{"a control byte in the target", "GET /\x01 HTTP/1.1\r\n", true, {}},
        RequestCase{
            "a header without a colon", "GET / HTTP/1.1\r\nHost a.test\r\n\r\n", true, {}, true},
        RequestCase{"a folded header",
                    "GET / HTTP/1.1\r\nHost: a.test\r\n b.test\r\n\r\n",
                    true,
                    {"a.test"},
                    true},
        RequestCase{
            "a space before the colon", "GET / HTTP/1.1\r\nHost : a.test\r\n\r\n", true, {}, true},
        RequestCase{"an empty host", "GET http:/// HTTP/1.1\r\nHost: \r\n\r\n", true, {}}));

struct TargetCase {
  const char* method;
  const char* target;
  std::optional<std::string_view> host;
};

TEST(RequestTargetHost, NamesTheAuthority) {
  const TargetCase cases[] = {
      {"GET", "/index.html", std::nullopt},    {"OPTIONS", "*", std::nullopt},
      {"GET", "http://a.test", "a.test"},      {"GET", "http://a.test:80/p", "a.test:80"},
      {"GET", "ws://u@a.test/?q", "a.test"},   {"GET", "http://[::1]:8080/", "[::1]:8080"},
      {"GET", "://a.test/", std::nullopt},     {"GET", "/redirect?to=http://a.test/", std::nullopt},
      {"CONNECT", "a.test:443", "a.test:443"}, {"CONNECT", "u:p@a.test:443", "a.test:443"},
  };
  for (const TargetCase& c : cases)
    EXPECT_EQ(requestTargetHost(c.method, c.target), c.host) << c.method << " " << c.target;
}

// Requests captured from curl (as a client, through an HTTP proxy, through a CONNECT tunnel):
// whole they name the site; cut anywhere before the header block's end they are partial.
TEST(ReadHttpRequestNameCaptured, ReadsRealRequestsWholeAndInPieces) {
  int seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(test::capturedDirectory())) {
    const std::string file = entry.path().filename().string();
    if (!file.starts_with("http-")) continue;
    ++seen;
    SCOPED_TRACE(file);
    const test::Bytes bytes = test::readCapture(entry.path());
    const NameReading whole = readHttpRequestName(bytes);
    EXPECT_TRUE(whole.ended);
    ASSERT_FALSE(whole.names.empty());
    for (const std::string& name : whole.names)
      EXPECT_TRUE(name.starts_with("www.example-blocked.com"));
    for (std::size_t size = 0; size < bytes.size(); ++size)
      ASSERT_FALSE(readHttpRequestName(std::span(bytes).first(size)).ended) << "cut at " << size;
  }
  EXPECT_GE(seen, 3);
}

}  // namespace
}  // namespace kolvex
