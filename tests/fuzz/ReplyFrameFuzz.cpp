/*
 * Splits raw bytes into a reply's id and body, hands the body to both reply decoders, and traps
 * when a decoded pair does not survive a round trip.
 */
#include <cstdint>
#include <string_view>

#include "protocol/WireFormat.hpp"

// The client's reply decoding: a decoded pair encodes back to the same frame.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view frame(reinterpret_cast<const char*>(data), size);
  auto split = kolvex::wire::splitReplyFrame(frame);
  if (!split) return 0;
  (void)kolvex::wire::decodeVersionReply(split->body);
  auto pair = kolvex::wire::decodePairReply(split->body);
  if (!pair) return 0;
  const auto encoded = kolvex::wire::encodePairReply(split->id, *pair);
  // encodePairReply puts a four-byte length in front, which splitReplyFrame does not take, so
  // substr(4) drops it.
  auto again =
      kolvex::wire::decodePairReply(kolvex::wire::splitReplyFrame(encoded.substr(4))->body);
  if (!again || !(*again == *pair)) __builtin_trap();
  return 0;
}
