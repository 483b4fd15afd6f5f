#include "protocol/WireFormat.hpp"

#include <gtest/gtest.h>

namespace kolvex::wire {
namespace {

using namespace std::string_literals;

// Feeds one reader in pieces of the given size; substr shortens the last piece when the stream
// runs out.
std::vector<Request> readAll(std::string_view stream, std::size_t pieceSize) {
  RequestReader reader;
  std::vector<Request> requests;
  for (std::size_t at = 0; at < stream.size(); at += pieceSize) {
    EXPECT_TRUE(reader.consume(stream.substr(at, pieceSize), requests));
  }
  return requests;
}

TEST(WireRequests, EncodeBigEndianLengthIdAndSelector) {
  EXPECT_EQ(encodeRequest(7, Selector::blockerVersion), "\0\0\0\5\0\0\0\7\2"s);
  EXPECT_EQ(encodeRequest(0x01020304, Selector::startBlock, "{}"), "\0\0\0\7\1\2\3\4\1{}"s);
  EXPECT_EQ(encodeRequest(9, Selector::extendBlock, "{}"), "\0\0\0\7\0\0\0\x09\5{}"s);
}

TEST(WireRequests, ReadTheSameFramesWhateverPiecesTheyArriveIn) {
  const std::string stream =
      encodeRequest(1, Selector::startBlock, "{\"id\":\"x\"}") +
      encodeRequest(2, Selector::blockerVersion) + encodeRequest(3, Selector::blockStatus) +
      encodeRequest(4, Selector::startBlock, "") + encodeRequest(5, Selector::execDenial) +
      encodeRequest(6, Selector::extendBlock, "{\"id\":\"y\"}");
  for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{9}, stream.size()}) {
    SCOPED_TRACE(piece);
    const auto requests = readAll(stream, piece);
    ASSERT_EQ(requests.size(), 6u);
    EXPECT_EQ(requests[0].id, 1u);
    EXPECT_EQ(requests[0].selector, Selector::startBlock);
    EXPECT_EQ(requests[0].payload.bytes, "{\"id\":\"x\"}");
    EXPECT_EQ(requests[0].payload.size, 10u);
    EXPECT_EQ(requests[1].selector, Selector::blockerVersion);
    EXPECT_EQ(requests[2].selector, Selector::blockStatus);
    EXPECT_EQ(requests[3].selector, Selector::startBlock);
    EXPECT_EQ(requests[3].payload.size, 0u);
    EXPECT_EQ(requests[4].selector, Selector::execDenial);
    EXPECT_EQ(requests[5].selector, Selector::extendBlock);
    EXPECT_EQ(requests[5].payload.bytes, "{\"id\":\"y\"}");
  }
}

TEST(WireRequests, ThePlanRequestsCarryTheirPayloads) {
  EXPECT_EQ(encodeRequest(9, Selector::listPlans), "\0\0\0\5\0\0\0\x09\6"s);
  RequestReader reader;
  std::vector<Request> requests;
  ASSERT_TRUE(reader.consume(encodeRequest(1, Selector::listPlans) +
                                 encodeRequest(2, Selector::savePlan, "{\"id\":1}") +
                                 encodeRequest(3, Selector::removePlan, "A-B"),
                             requests));
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].selector, Selector::listPlans);
  EXPECT_EQ(requests[1].selector, Selector::savePlan);
  EXPECT_EQ(requests[1].payload.bytes, "{\"id\":1}");
  EXPECT_EQ(requests[2].selector, Selector::removePlan);
  EXPECT_EQ(requests[2].payload.bytes, "A-B");
}

TEST(WireRequests, PiecesCutAtTheFrameEndCompleteOneRequestEach) {
  const std::string stream = encodeRequest(1, Selector::blockStatus) +
                             encodeRequest(2, Selector::startBlock, std::string(70000, 'p')) +
                             encodeRequest(3, Selector::blockerVersion);
  RequestReader reader;
  std::vector<Request> requests;
  std::string_view rest = stream;
  while (!rest.empty()) {
    const auto before = requests.size();
    // A piece ends at the frame boundary at the latest, so no bytes of the next frame are read
    // along. The 70000-byte payload takes many such steps because of the 4096 cap.
    const auto piece = std::min<std::size_t>({reader.bytesToFrameEnd(), rest.size(), 4096});
    // A zero-length piece would leave the rest unchanged and the loop would never end.
    ASSERT_GT(piece, 0u);
    ASSERT_TRUE(reader.consume(rest.substr(0, piece), requests));
    rest.remove_prefix(piece);
    EXPECT_LE(requests.size(), before + 1);
  }
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1].payload.bytes.size(), 70000u);
  EXPECT_EQ(requests[2].id, 3u);
}

// A payload above the bound is reported with its full size but without bytes, so size and
// bytes.size() may differ.
struct PayloadCase {
  std::size_t sent;
  std::size_t kept;
};

class WirePayloadBound : public testing::TestWithParam<PayloadCase> {};

TEST_P(WirePayloadBound, KeepsAtMostTheBoundAndTheTrueLength) {
  std::string payload(GetParam().sent, 'a');
  // A repeating alphabet shows bytes that were lost or moved, which a run of one letter would
  // hide.
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>('a' + i % 26);
  const std::string stream =
      encodeRequest(9, Selector::startBlock, payload) + encodeRequest(10, Selector::blockStatus);
  const auto requests = readAll(stream, 4096);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].payload.size, GetParam().sent);
  EXPECT_EQ(requests[0].payload.bytes, payload.substr(0, GetParam().kept));
  EXPECT_EQ(requests[1].id, 10u);  // the frame after the dropped bytes is read intact
}

// 262144 bytes (256 KiB) is the largest payload kept. One byte more keeps nothing at all, not a
// cut-off prefix.
INSTANTIATE_TEST_SUITE_P(Table, WirePayloadBound,
                         testing::Values(PayloadCase{262143, 262143}, PayloadCase{262144, 262144},
                                         PayloadCase{262145, 0}, PayloadCase{300 * 1024, 0}));

TEST(WireRequests, HugeDeclaredLengthIsCountedNotStored) {
  RequestReader reader;
  std::vector<Request> requests;
  // The declared length 0xFFFFFFFF leaves 4294967295 - 5 = 4294967290 payload bytes to come.
  std::string header = "\xFF\xFF\xFF\xFF\0\0\0\1\1"s;
  ASSERT_TRUE(reader.consume(header, requests));
  const std::string chunk(1 << 20, 'x');
  // Eight chunks make 8 MiB, far short of the declared length, so the frame stays unfinished and
  // yields no request.
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(reader.consume(chunk, requests));
  EXPECT_TRUE(requests.empty());
}

struct MalformedCase {
  const char* name;
  std::string stream;
};

class WireMalformed : public testing::TestWithParam<MalformedCase> {};

TEST_P(WireMalformed, BreaksTheStreamForGood) {
  RequestReader reader;
  std::vector<Request> requests;
  EXPECT_FALSE(
      reader.consume(encodeRequest(1, Selector::blockerVersion) + GetParam().stream, requests));
  ASSERT_EQ(requests.size(), 1u);  // what came before the broken frame still counts
  // A well-formed frame is refused too: after an error the reader cannot know where the next frame
  // begins.
  EXPECT_FALSE(reader.consume(encodeRequest(2, Selector::blockerVersion), requests));
  EXPECT_EQ(requests.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, WireMalformed,
    testing::Values(MalformedCase{"LengthWithoutSelector", "\0\0\0\4\0\0\0\1\2"s},
                    MalformedCase{"ZeroLength", "\0\0\0\0\0\0\0\0\0"s},
                    MalformedCase{"UnknownSelector", "\0\0\0\5\0\0\0\1\x09"s},
                    MalformedCase{"SelectorAfterThePlans", "\0\0\0\5\0\0\0\1\x09"s},
                    MalformedCase{"SelectorZero", "\0\0\0\5\0\0\0\1\0"s},
                    MalformedCase{"VersionWithPayload", "\0\0\0\6\0\0\0\1\2x"s},
                    MalformedCase{"StatusWithPayload", "\0\0\0\6\0\0\0\1\3x"s},
                    MalformedCase{"PlanListWithPayload", "\0\0\0\6\0\0\0\1\6x"s}),
    [](const auto& info) { return info.param.name; });

struct PairCase {
  const char* name;
  PairReply reply;
  std::string body;  // after the request id
};

class WirePairReplies : public testing::TestWithParam<PairCase> {};

TEST_P(WirePairReplies, EncodeAbsentAsAbsentAndDecodeBack) {
  const auto frame = encodePairReply(0x0A0B0C0D, GetParam().reply);
  // The length is four id bytes plus the body. Writing it as three zeros and one byte works only
  // while the sum stays below 256; the longest case here gives 4 + 18 = 22.
  EXPECT_EQ(frame, "\0\0\0"s + static_cast<char>(4 + GetParam().body.size()) + "\x0A\x0B\x0C\x0D"s +
                       GetParam().body);
  // The splitter expects the frame without its length field, hence the four bytes skipped.
  const auto split = splitReplyFrame(std::string_view(frame).substr(4));
  ASSERT_TRUE(split);
  EXPECT_EQ(split->id, 0x0A0B0C0Du);
  EXPECT_EQ(decodePairReply(split->body), GetParam().reply);
}

// A body is a flag byte (1 for data, 2 for text, 3 for both), a four-byte data length, the data,
// then text up to the end of the frame. Text therefore needs no length of its own.
INSTANTIATE_TEST_SUITE_P(
    Table, WirePairReplies,
    testing::Values(PairCase{"Neither", {std::nullopt, std::nullopt}, "\0\0\0\0\0"s},
                    PairCase{"DataOnly", {"{}", std::nullopt}, "\1\0\0\0\2{}"s},
                    PairCase{"TextOnly", {std::nullopt, "No."}, "\2\0\0\0\0No."s},
                    PairCase{"Both",
                             {"{}", "Hm \xE2\x80\x9Cx\xE2\x80\x9D."},
                             "\3\0\0\0\2{}Hm \xE2\x80\x9Cx\xE2\x80\x9D."s}),
    [](const auto& info) { return info.param.name; });

// In order: too short for flags and length, an unknown flag, a data length of 3 with two bytes
// left, data without its flag, and text without its flag.
TEST(WireReplies, BrokenPairRepliesAreRefused) {
  for (const auto& body :
       {"\0\0\0\0"s, "\4\0\0\0\0"s, "\1\0\0\0\3{}"s, "\0\0\0\0\2{}"s, "\0\0\0\0\0text"s}) {
    EXPECT_FALSE(decodePairReply(body)) << testing::PrintToString(body);
  }
}

TEST(WireReplies, VersionIsASignedSixtyFourBitInteger) {
  // Length 12 is four id bytes plus the eight-byte version.
  EXPECT_EQ(encodeVersionReply(5, 2), "\0\0\0\x0C\0\0\0\5\0\0\0\0\0\0\0\2"s);
  EXPECT_EQ(decodeVersionReply("\0\0\0\0\0\0\0\2"s), 2);
  // All bits set is -1 in two's complement, which an unsigned reading would turn into a huge
  // positive number.
  EXPECT_EQ(decodeVersionReply("\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"s), -1);
  EXPECT_FALSE(decodeVersionReply("\0\0\0\2"s));
}

}  // namespace
}  // namespace kolvex::wire
