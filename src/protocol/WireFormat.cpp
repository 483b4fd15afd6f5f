#include "protocol/WireFormat.hpp"

#include <algorithm>
#include <limits>

namespace kolvex::wire {
namespace {

constexpr std::size_t kRequestHeaderBytes = 9;  // length, request id, selector
// The part of a request's length that is not payload: four bytes of id and one of selector.
constexpr std::uint32_t kIdAndSelectorBytes = 5;
constexpr std::uint8_t kDataPresent = 1;
constexpr std::uint8_t kTextPresent = 2;

Error wireError(std::string message) {
  return Error{"Wire", 1, std::move(message)};
}

void putU32(std::string& out, std::uint32_t value) {
  // The highest byte goes first, so 258 becomes 00 00 01 02.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(value >> shift));
}

void putU64(std::string& out, std::uint64_t value) {
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>(value >> shift));
}

std::uint64_t getBigEndian(std::string_view bytes) {
  std::uint64_t value = 0;
  // Without the cast, a byte of 0x80 or more could be sign-extended where char is signed and
  // overwrite the higher bits.
  for (const char byte : bytes) value = (value << 8) | static_cast<unsigned char>(byte);
  return value;
}

// A frame: its length, then `body`. Bodies never come near 4 GiB: payloads are bounded by
// the caller and replies by the service's own data.
std::string frame(std::uint32_t id, std::string_view body) {
  std::string out;
  out.reserve(8 + body.size());
  // The length counts the id and the body but not itself: an eight-byte version body gives 12.
  putU32(out, static_cast<std::uint32_t>(4 + body.size()));
  putU32(out, id);
  out.append(body);
  return out;
}

bool isKnownSelector(std::uint8_t value) {
  return value == static_cast<std::uint8_t>(Selector::startBlock) ||
         value == static_cast<std::uint8_t>(Selector::blockerVersion) ||
         value == static_cast<std::uint8_t>(Selector::blockStatus) ||
         value == static_cast<std::uint8_t>(Selector::execDenial) ||
         value == static_cast<std::uint8_t>(Selector::extendBlock) ||
         value == static_cast<std::uint8_t>(Selector::listPlans) ||
         value == static_cast<std::uint8_t>(Selector::savePlan) ||
         value == static_cast<std::uint8_t>(Selector::removePlan);
}

}  // namespace

bool takesPayload(Selector selector) {
  return selector == Selector::startBlock || selector == Selector::extendBlock ||
         selector == Selector::savePlan || selector == Selector::removePlan;
}

// The selector is part of the body here, so ten payload bytes give a length of 4 + 1 + 10 = 15,
// from which startFrame subtracts 5 to get 10 back.
std::string encodeRequest(std::uint32_t id, Selector selector, std::string_view payload) {
  std::string body(1, static_cast<char>(selector));
  body.append(payload);
  return frame(id, body);
}

std::string encodePairReply(std::uint32_t id, const PairReply& reply) {
  std::string body;
  // The flags tell an absent value from an empty one, since both have length 0.
  body.push_back(
      static_cast<char>((reply.data ? kDataPresent : 0) | (reply.message ? kTextPresent : 0)));
  // The data length is written even when there is no data, so the fixed part is five bytes either
  // way. The text needs no length because it fills the rest of the frame.
  putU32(body, static_cast<std::uint32_t>(reply.data ? reply.data->size() : 0));
  if (reply.data) body.append(*reply.data);
  if (reply.message) body.append(*reply.message);
  return frame(id, body);
}

std::string encodeVersionReply(std::uint32_t id, std::int64_t version) {
  std::string body;
  putU64(body, static_cast<std::uint64_t>(version));
  return frame(id, body);
}

std::string encodeBusyNotice() {
  return frame(0, {});
}

bool isBusyNotice(const ReplyFrame& frame) {
  return frame.id == 0 && frame.body.empty();
}

// Requests completed before an error in the same call stay in `completed`.
Result<void> RequestReader::consume(std::string_view bytes, std::vector<Request>& completed) {
  if (broken_) return fail(wireError("The stream is already broken."));
  while (!bytes.empty()) {
    if (!inPayload_) {
      // Takes no more than the header lacks: with 4 bytes held and 12 arriving, 5 go to the header
      // and 7 remain for the payload.
      const auto take = std::min(kRequestHeaderBytes - header_.size(), bytes.size());
      header_.append(bytes.substr(0, take));
      bytes.remove_prefix(take);
      if (header_.size() < kRequestHeaderBytes) break;
      if (auto started = startFrame(completed); !started) {
        broken_ = true;
        return started;
      }
      continue;
    }
    // The minimum is taken in 64 bits, so narrowing to size_t cannot cut the remaining count.
    const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, bytes.size()));
    // The declared size decides, not what has arrived, so an oversized payload is dropped from its
    // first byte while `size` still reports its true length.
    if (current_.payload.size <= kMaxKeptPayloadBytes) {
      // Sized once, at the first byte, so the buffer never grows past the room the transport
      // took for it, and a header alone costs nothing.
      if (current_.payload.bytes.empty()) {
        current_.payload.bytes.reserve(static_cast<std::size_t>(current_.payload.size));
      }
      current_.payload.bytes.append(bytes.substr(0, take));
    }
    bytes.remove_prefix(take);
    remaining_ -= take;
    if (remaining_ == 0) {
      completed.push_back(std::move(current_));
      current_ = Request{};
      inPayload_ = false;
    }
  }
  return {};
}

Result<void> RequestReader::startFrame(std::vector<Request>& completed) {
  const std::string_view header = header_;
  const auto length = static_cast<std::uint32_t>(getBigEndian(header.substr(0, 4)));
  const auto selector = static_cast<std::uint8_t>(header[8]);
  current_ = Request{.id = static_cast<std::uint32_t>(getBigEndian(header.substr(4, 4))),
                     .selector = static_cast<Selector>(selector),
                     .payload = {}};
  header_.clear();
  if (length < kIdAndSelectorBytes) return fail(wireError("A request frame is too short."));
  if (!isKnownSelector(selector)) return fail(wireError("A request names an unknown selector."));
  const std::uint64_t payloadLength = length - kIdAndSelectorBytes;
  if (payloadLength > 0 && !takesPayload(current_.selector)) {
    return fail(wireError("A request that takes no payload carries one."));
  }
  current_.payload.size = payloadLength;
  if (payloadLength == 0) {
    completed.push_back(std::move(current_));
    current_ = Request{};
    return {};
  }
  remaining_ = payloadLength;
  inPayload_ = true;
  return {};
}

// Never 0: a full header is cleared as soon as it is handled, and inPayload_ is set only while
// payload bytes are outstanding.
std::size_t RequestReader::bytesToFrameEnd() const {
  if (!inPayload_) return kRequestHeaderBytes - header_.size();
  return static_cast<std::size_t>(
      std::min<std::uint64_t>(remaining_, std::numeric_limits<std::size_t>::max()));
}

std::size_t RequestReader::keptPayloadBytes() const {
  if (!inPayload_ || current_.payload.size > kMaxKeptPayloadBytes) return 0;
  return static_cast<std::size_t>(current_.payload.size);
}

// The caller must have all four bytes; fewer would be read as a smaller number.
std::uint32_t frameLength(std::string_view fourBytes) {
  return static_cast<std::uint32_t>(getBigEndian(fourBytes.substr(0, 4)));
}

Result<ReplyFrame> splitReplyFrame(std::string_view afterLength) {
  if (afterLength.size() < 4) return fail(wireError("A reply frame is too short."));
  return ReplyFrame{.id = static_cast<std::uint32_t>(getBigEndian(afterLength.substr(0, 4))),
                    .body = std::string(afterLength.substr(4))};
}

// Flags and lengths must agree exactly. For example, 03 00 00 00 02 followed by "abcd" gives the
// data "ab" and the message "cd", while the same bytes with flags 01 are refused for their
// leftover text.
Result<PairReply> decodePairReply(std::string_view body) {
  if (body.size() < 5) return fail(wireError("A reply is too short."));
  const auto flags = static_cast<std::uint8_t>(body[0]);
  const auto dataLength = getBigEndian(body.substr(1, 4));
  body.remove_prefix(5);
  if ((flags & ~(kDataPresent | kTextPresent)) != 0)
    return fail(wireError("A reply has unknown flags."));
  // Must come before the data is cut off, as remove_prefix may not go past the end.
  if (dataLength > body.size()) return fail(wireError("A reply's data runs past its frame."));
  PairReply reply;
  if (flags & kDataPresent)
    reply.data = std::string(body.substr(0, dataLength));
  else if (dataLength != 0)
    return fail(wireError("A reply carries data it says is absent."));
  body.remove_prefix(dataLength);
  if (flags & kTextPresent)
    reply.message = std::string(body);
  else if (!body.empty())
    return fail(wireError("A reply carries text it says is absent."));
  return reply;
}

Result<std::int64_t> decodeVersionReply(std::string_view body) {
  if (body.size() != 8) return fail(wireError("A version reply has the wrong length."));
  return static_cast<std::int64_t>(getBigEndian(body));
}

}  // namespace kolvex::wire
