/*
 * Runs one byte stream through a single RequestReader and checks the payload of each request it
 * collects.
 */
#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

#include "protocol/WireFormat.hpp"

// Feeds the stream in uneven pieces; the reader must never keep more than its payload bound.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view stream(reinterpret_cast<const char*>(data), size);
  kolvex::wire::RequestReader reader;
  std::vector<kolvex::wire::Request> requests;
  std::size_t offset = 0;
  std::size_t piece = 1;
  while (offset < stream.size()) {
    const std::size_t length = std::min(piece, stream.size() - offset);
    if (!reader.consume(stream.substr(offset, length), requests)) break;
    offset += length;
    // Sizes run 1, 4, 13, 40, 24, 73 and stay within 1 to 97, so cuts fall at varying places in a
    // frame.
    piece = piece * 3 % 97 + 1;
  }
  // Requests collected before consume returned false are checked too.
  for (const auto& request : requests)
    if (request.payload.bytes.size() > kolvex::wire::kMaxKeptPayloadBytes ||
        request.payload.bytes.size() > request.payload.size)
      __builtin_trap();
  return 0;
}
