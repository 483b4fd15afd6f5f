#pragma once

#include <cstdint>
#include <string>

namespace kolvex {

// A start request's payload as the transport received it. `bytes` holds at most the first
// 262,144 bytes; `size` is the true length the peer sent, so an oversized payload is still
// refused with the size message while memory stays bounded.
struct RequestPayload {
  std::string bytes;
  std::uint64_t size = 0;
};

}  // namespace kolvex
