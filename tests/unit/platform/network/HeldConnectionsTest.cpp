#include "platform/network/HeldConnections.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kolvex::platform {
namespace {

using namespace std::chrono_literals;
using Clock = HeldConnections::Clock;

struct Call {
  std::string bytes;
  bool toBlockedAddress;
  bool complete;
};

// Refuses bytes that name "blocked", accepts those that end a request ("\n\n"), waits for more
// otherwise; `complete` answers as the judge of the filter must, never `wait`, unless a case
// wants to see what a wrong answer does.
struct Fixture : testing::Test {
  std::vector<Call> calls;
  bool waitWhenComplete = false;
  ConnectionJudge judge = [this](std::span<const std::uint8_t> bytes, bool toBlocked,
                                 bool complete) {
    const std::string text(bytes.begin(), bytes.end());
    calls.push_back({text, toBlocked, complete});
    if (text.find("blocked") != std::string::npos) return QueueVerdict::refuse;
    if (text.ends_with("greet") && !complete) return QueueVerdict::pass;
    if (text.find("\n\n") != std::string::npos) return QueueVerdict::accept;
    if (complete && !waitWhenComplete) return QueueVerdict::accept;
    return QueueVerdict::wait;
  };
  Clock::time_point start = Clock::now();
  std::vector<PacketVerdicts> out;

  static TcpSegment segment(std::uint8_t connection, std::uint32_t sequence,
                            const std::string& payload, bool finishes = false,
                            std::uint32_t acknowledgement = 77) {
    static std::vector<std::string> kept;  // the spans must outlive the call
    kept.push_back(payload);
    TcpSegment s;
    s.key[0] = 4;
    s.key[1] = connection;
    s.sequence = sequence;
    s.acknowledgement = acknowledgement;
    s.payload = {reinterpret_cast<const std::uint8_t*>(kept.back().data()), kept.back().size()};
    s.finishes = finishes;
    return s;
  }

  static std::vector<std::uint32_t> ids(const PacketVerdicts& verdicts) {
    std::vector<std::uint32_t> result;
    for (const auto& packet : verdicts.packets) result.push_back(packet.id);
    return result;
  }
};

TEST_F(Fixture, HoldsAHelloAcrossSegmentsAndHandsBackEveryPacketInOrder) {
  HeldConnections held({});
  held.add(segment(1, 1000, "GET / HTTP/1.1\nHost: a"), {1, 5}, false, start, judge, out);
  EXPECT_TRUE(out.empty());
  held.add(segment(1, 1022, ".example\n\n"), {2, 5}, false, start, judge, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].verdict, QueueVerdict::accept);
  EXPECT_EQ(ids(out[0]), (std::vector<std::uint32_t>{1, 2}));
  EXPECT_EQ(out[0].packets[0].mark, 5u);
  EXPECT_EQ(calls.back().bytes, "GET / HTTP/1.1\nHost: a.example\n\n");
  EXPECT_FALSE(calls.back().complete);
  EXPECT_EQ(held.size(), 0u);
}

TEST_F(Fixture, PutsBytesTogetherBySequenceNumber) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::uint32_t, std::string>> segments;
    std::string judged;
  };
  const std::vector<Case> cases = {
      // The first segment again after the second: nothing doubled.
      {"retransmission", {{100, "ab"}, {102, "cd"}, {100, "ab"}, {104, "\n\n"}}, "abcd\n\n"},
      // A segment beyond a gap waits for the gap to fill.
      {"reordered", {{100, "ab"}, {104, "\n\n"}, {102, "cd"}}, "abcd\n\n"},
      // Sequence numbers that wrap around.
      {"wrapping", {{0xfffffffe, "ab"}, {0, "cd"}, {2, "\n\n"}}, "abcd\n\n"},
      // Bytes from before the first seen byte are not the start of the stream.
      {"earlier bytes", {{100, "ab"}, {90, "0123456789"}, {102, "\n\n"}}, "ab\n\n"},
      // A larger retransmission that covers what came and more.
      {"overlap", {{100, "ab"}, {100, "abcd"}, {104, "\n\n"}}, "abcd\n\n"},
  };
  for (const Case& c : cases) {
    HeldConnections held({});
    out.clear();
    std::uint32_t id = 0;
    for (const auto& [sequence, bytes] : c.segments) {
      held.add(segment(1, sequence, bytes), {++id, 0}, false, start, judge, out);
    }
    ASSERT_EQ(out.size(), 1u) << c.name;
    EXPECT_EQ(calls.back().bytes, c.judged) << c.name;
    EXPECT_EQ(out[0].packets.size(), c.segments.size()) << c.name;
  }
}

TEST_F(Fixture, JudgesAsCompleteAtEachBound) {
  struct Case {
    const char* name;
    HeldConnections::Limits limits;
    std::vector<std::string> segments;
    bool finishLast;
    std::size_t judgedBytes;
  };
  HeldConnections::Limits small;
  small.maxBytes = 8;
  HeldConnections::Limits fewPackets;
  fewPackets.maxPackets = 3;
  const std::vector<Case> cases = {
      {"bytes", small, {"abcd", "efghij"}, false, 8},
      {"packets", fewPackets, {"a", "b", "c"}, false, 3},
      {"fin", {}, {"abc"}, true, 3},
  };
  for (const Case& c : cases) {
    HeldConnections held(c.limits);
    out.clear();
    std::uint32_t sequence = 1;
    std::uint32_t id = 0;
    for (std::size_t i = 0; i < c.segments.size(); ++i) {
      const bool last = i + 1 == c.segments.size();
      held.add(segment(1, sequence, c.segments[i], last && c.finishLast), {++id, 0}, false, start,
               judge, out);
      sequence += static_cast<std::uint32_t>(c.segments[i].size());
    }
    ASSERT_EQ(out.size(), 1u) << c.name;
    EXPECT_TRUE(calls.back().complete) << c.name;
    EXPECT_EQ(calls.back().bytes.size(), c.judgedBytes) << c.name;
  }
}

TEST_F(Fixture, ANameNotShownInTimeIsJudgedComplete) {
  HeldConnections::Limits limits;
  limits.wait = 500ms;
  HeldConnections held(limits);
  held.add(segment(1, 1, "\x16\x03"), {1, 0}, true, start, judge, out);
  held.add(segment(2, 1, "\x16\x03"), {2, 0}, false, start + 100ms, judge, out);
  EXPECT_EQ(held.nextDeadline(), start + 500ms);
  held.expire(start + 499ms, judge, out);
  EXPECT_TRUE(out.empty());
  held.expire(start + 500ms, judge, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(ids(out[0]), std::vector<std::uint32_t>{1});
  EXPECT_TRUE(calls.back().complete);
  EXPECT_TRUE(calls.back().toBlockedAddress);
  EXPECT_EQ(held.nextDeadline().value(), start + 600ms);
  // A judge that still waits on a complete connection refuses it.
  waitWhenComplete = true;
  held.expire(start + 600ms, judge, out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1].verdict, QueueVerdict::refuse);
}

TEST_F(Fixture, AFullTableJudgesItsOldestConnection) {
  HeldConnections::Limits limits;
  limits.maxConnections = 2;
  HeldConnections held(limits);
  for (std::uint8_t c = 1; c <= 3; ++c) {
    held.add(segment(c, 1, "half"), {c, 0}, false, start, judge, out);
  }
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(ids(out[0]), std::vector<std::uint32_t>{1});
  ASSERT_EQ(calls.size(), 4u);  // each one once, and the oldest again to make room
  EXPECT_TRUE(calls[2].complete);
  EXPECT_FALSE(calls[3].complete);
  EXPECT_EQ(held.size(), 2u);
}

TEST_F(Fixture, BytesHeldInAllAreBounded) {
  HeldConnections::Limits limits;
  limits.maxTotalBytes = 10;
  HeldConnections held(limits);
  held.add(segment(1, 1, "four"), {1, 0}, false, start, judge, out);
  held.add(segment(2, 1, "four"), {2, 0}, false, start, judge, out);
  EXPECT_TRUE(out.empty());
  // Twelve bytes held: the oldest goes, judged as complete, and the others stay.
  held.add(segment(3, 1, "four"), {3, 0}, false, start, judge, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(ids(out[0]), std::vector<std::uint32_t>{1});
  EXPECT_TRUE(calls.back().complete);
  EXPECT_EQ(held.size(), 2u);
  // A connection decided on its own gives its bytes back.
  held.add(segment(2, 5, "\n\n"), {4, 0}, false, start, judge, out);
  held.add(segment(4, 1, "four"), {5, 0}, false, start, judge, out);
  EXPECT_EQ(out.size(), 2u);
  EXPECT_EQ(held.size(), 2u);
}

TEST_F(Fixture, PacketsWithoutBytesAndPacketsOfDecidedConnections) {
  HeldConnections held({});
  // The handshake's acknowledgement goes on undecided and holds no place.
  held.add(segment(1, 1, ""), {1, 0}, false, start, judge, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].verdict, QueueVerdict::pass);
  EXPECT_EQ(held.size(), 0u);
  held.add(segment(1, 1, "blocked\n\n"), {2, 0}, false, start, judge, out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1].verdict, QueueVerdict::refuse);
  // Queued before the verdict reached the connection's mark: the same verdict, not judged anew.
  held.add(segment(1, 10, "other bytes\n\n"), {3, 0}, false, start, judge, out);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[2].verdict, QueueVerdict::refuse);
  EXPECT_EQ(calls.size(), 1u);
  // A new connection on the same ports, a moment later: its stream starts close by, but its
  // server's does not, so it is judged anew.
  held.add(segment(1, 200, "blocked no more\n\n", false, 78), {7, 0}, false, start, judge, out);
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(calls.size(), 2u);
  out.pop_back();
  calls.pop_back();
  // One on the same ports whose stream starts elsewhere is judged anew too.
  held.add(segment(1, 0x80000000, "blocked no more\n\n"), {5, 0}, false, start + 1ms, judge, out);
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[3].verdict, QueueVerdict::refuse);
  held.add(segment(1, 0x90000000, "fine\n\n"), {6, 0}, false, start + 2ms, judge, out);
  EXPECT_EQ(out.back().verdict, QueueVerdict::accept);
  EXPECT_EQ(calls.size(), 3u);
  // Forgotten after a while: a new connection on the same ports is judged again.
  held.expire(start + 1h, judge, out);
  held.add(segment(1, 500, "fine\n\n"), {4, 0}, false, start + 1h, judge, out);
  EXPECT_EQ(out.back().verdict, QueueVerdict::accept);
  EXPECT_FALSE(held.nextDeadline().has_value() && held.size() != 0);
}

// A proxy's greeting goes on to the server, and the request after the server's answer is judged
// with the greeting before it.
TEST_F(Fixture, BytesTheServerMustAnswerGoOnAndTheConnectionIsJudgedAgain) {
  HeldConnections::Limits limits;
  limits.wait = 500ms;
  limits.maxPasses = 2;
  HeldConnections held(limits);
  held.add(segment(1, 1, "greet"), {1, 0}, false, start, judge, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].verdict, QueueVerdict::pass);
  EXPECT_EQ(ids(out[0]), std::vector<std::uint32_t>{1});
  EXPECT_EQ(held.size(), 1u);
  // The client's acknowledgement of the answer holds nothing up.
  held.add(segment(1, 6, ""), {2, 0}, false, start + 10ms, judge, out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1].verdict, QueueVerdict::pass);
  // The wait starts again with each pass.
  held.add(segment(1, 6, "greet"), {3, 0}, false, start + 400ms, judge, out);
  EXPECT_EQ(held.nextDeadline(), start + 900ms);
  held.add(segment(1, 11, "blocked.example"), {4, 0}, false, start + 450ms, judge, out);
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[3].verdict, QueueVerdict::refuse);
  EXPECT_EQ(ids(out[3]), std::vector<std::uint32_t>{4});
  EXPECT_EQ(calls.back().bytes, "greetgreetblocked.example");
  // Bounded: after `maxPasses` the bytes are held like any others.
  out.clear();
  held.add(segment(2, 1, "greet"), {5, 0}, false, start, judge, out);
  held.add(segment(2, 6, "greet"), {6, 0}, false, start, judge, out);
  held.add(segment(2, 11, "greet"), {7, 0}, false, start, judge, out);
  ASSERT_EQ(out.size(), 2u);
  held.expire(start + 1s, judge, out);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(ids(out[2]), std::vector<std::uint32_t>{7});
  EXPECT_TRUE(calls.back().complete);
}

TEST_F(Fixture, WithoutAJudgeEverythingPasses) {
  HeldConnections held({});
  held.add(segment(1, 1, "blocked"), {1, 0}, true, start, nullptr, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].verdict, QueueVerdict::accept);
}

}  // namespace
}  // namespace kolvex::platform
