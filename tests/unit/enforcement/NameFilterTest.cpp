#include "enforcement/NameFilter.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace kolvex {
namespace {

using platform::QueueVerdict;

// Holds the judge that the filter registers, as the connection queue of the platform does.
struct RecordingQueue : platform::ConnectionQueue {
  platform::ConnectionJudge judge;
  int changes = 0;
  void setJudge(platform::ConnectionJudge next) override {
    judge = std::move(next);
    ++changes;
  }
  QueueVerdict ask(const std::string& bytes, bool toBlocked = false, bool complete = false) {
    const std::vector<std::uint8_t> data(bytes.begin(), bytes.end());
    return judge(data, toBlocked, complete);
  }
};

std::string request(const std::string& host) {
  return "GET / HTTP/1.1\r\nHost: " + host + "\r\nAccept: */*\r\n\r\n";
}

TEST(NameFilter, JudgesWithTheBlockInForceAndLetsGoOfTheQueue) {
  auto queue = std::make_shared<RecordingQueue>();
  {
    NameFilter filter(queue);
    ASSERT_TRUE(queue->judge);
    // No block yet: nothing is refused by name.
    EXPECT_EQ(queue->ask(request("www.example.com")), QueueVerdict::accept);
    filter.setBlockedNames({"example.com"});
    EXPECT_EQ(queue->ask(request("www.example.com")), QueueVerdict::refuse);
    EXPECT_EQ(queue->ask(request("example.org")), QueueVerdict::accept);
    // Half a request: more bytes are awaited; at the end of the wait it is decided.
    EXPECT_EQ(queue->ask("GET / HTTP/1.1\r\nHo"), QueueVerdict::wait);
    EXPECT_NE(queue->ask("GET / HTTP/1.1\r\nHo", false, true), QueueVerdict::wait);
    // A SOCKS5 greeting names nothing and waits for the proxy's answer: it goes on.
    EXPECT_EQ(queue->ask(std::string("\x05\x01\x00", 3)), QueueVerdict::pass);
    EXPECT_NE(queue->ask(std::string("\x05\x01\x00", 3), false, true), QueueVerdict::pass);
    filter.setBlockedNames({});
    EXPECT_EQ(queue->ask(request("www.example.com")), QueueVerdict::accept);
  }
  EXPECT_FALSE(queue->judge);
  EXPECT_EQ(queue->changes, 2);
}

TEST(NameFilter, WithoutAQueueNamesAreStillKept) {
  NameFilter filter(nullptr);
  filter.setBlockedNames({"example.com"});
  const std::string bytes = request("example.com");
  const std::vector<std::uint8_t> data(bytes.begin(), bytes.end());
  EXPECT_EQ(filter.judge(data, false, false), QueueVerdict::refuse);
}

}  // namespace
}  // namespace kolvex
