#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/Error.hpp"
#include "protocol/RequestPayload.hpp"

// Frames between the client and the service over the local stream socket. All integers are
// big-endian.
//   request: u32 length of what follows, u32 request id, u8 selector, payload (start, extend,
//            save plan and remove plan only)
//   reply:   u32 length, u32 request id, then for start, extend, status and the plan requests
//            u8 flags (1 data present,
//            2 text present), u32 data length, the data and the UTF-8 text filling the rest;
//            for version and exec denial an i64.
namespace kolvex::wire {

// execDenial is answered at once, like the version: 0 unavailable, 1 not in force, 2 in force.
enum class Selector : std::uint8_t {
  startBlock = 1,
  blockerVersion = 2,
  blockStatus = 3,
  execDenial = 4,
  // Grows the running block: a commitment as for a start, answered as a start is.
  extendBlock = 5,
  // The caller's own plans: list them (no payload), save one (its JSON), remove one (its
  // identifier). Answered like start and status.
  listPlans = 6,
  savePlan = 7,
  removePlan = 8,
};

// Whether a request of `selector` carries a payload.
bool takesPayload(Selector selector);

// A start payload is kept when it is at most this many bytes. A longer one is refused for its
// size alone, so none of its bytes is kept: they are counted and dropped as they arrive.
inline constexpr std::size_t kMaxKeptPayloadBytes = 262144;

struct Request {
  std::uint32_t id = 0;
  Selector selector = Selector::blockerVersion;
  RequestPayload payload;  // start and extend only: the kept bytes and the true length
};

// The two-value reply of start and status: each value optional.
struct PairReply {
  std::optional<std::string> data;
  std::optional<std::string> message;

  bool operator==(const PairReply&) const = default;
};

std::string encodeRequest(std::uint32_t id, Selector selector, std::string_view payload = {});
std::string encodePairReply(std::uint32_t id, const PairReply& reply);
std::string encodeVersionReply(std::uint32_t id, std::int64_t version);

// Reads requests from a stream in pieces of any size. Holds at most one frame header and
// kMaxKeptPayloadBytes of payload whatever the peer sends: at its first byte a payload's buffer
// is sized by the length its header declares (so the transport takes room for
// keptPayloadBytes before reading on), one too large to keep gets none. After an error (unknown
// selector, a frame too short for its header, a payload on a request that takes none) the stream is
// unusable and the connection must close.
class RequestReader {
 public:
  // Consumes all of `bytes`; appends every request completed by them to `completed`.
  Result<void> consume(std::string_view bytes, std::vector<Request>& completed);

  // How many bytes end the header or payload being read. A piece no longer than this completes
  // at most one request, which lets the transport take requests off the stream one at a time.
  std::size_t bytesToFrameEnd() const;
  // The payload bytes the current frame will keep once complete (0 outside a payload, and for
  // a payload too large to keep), known as soon as its header is read.
  std::size_t keptPayloadBytes() const;

 private:
  Result<void> startFrame(std::vector<Request>& completed);

  std::string header_;           // the 9 header bytes while they arrive
  std::uint64_t remaining_ = 0;  // payload bytes of the current frame still to come
  Request current_;
  bool inPayload_ = false;
  bool broken_ = false;
};

// A whole reply frame as the client reads it: the request id, then the body.
struct ReplyFrame {
  std::uint32_t id = 0;
  std::string body;  // what follows the request id
};

// Sent in place of any reply, just before the service closes a connection it will not serve
// because of load (too many connections of that user): a frame with request id 0 and nothing
// after it. No reply has an empty body, so a client cannot mistake it for an answer.
std::string encodeBusyNotice();
bool isBusyNotice(const ReplyFrame& frame);

// The length of a frame from its first four bytes.
std::uint32_t frameLength(std::string_view fourBytes);
Result<ReplyFrame> splitReplyFrame(std::string_view afterLength);
Result<PairReply> decodePairReply(std::string_view body);
Result<std::int64_t> decodeVersionReply(std::string_view body);

}  // namespace kolvex::wire
