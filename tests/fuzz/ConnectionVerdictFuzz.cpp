#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "enforcement/ConnectionVerdict.hpp"

namespace {

using kolvex::ConnectionVerdict;

const kolvex::BlockedNames& blocked() {
  static const kolvex::BlockedNames names(
      std::vector<std::string>{"blocked.test", "example-blocked.com", "xn--bcher-kva.de"});
  return names;
}

}  // namespace

// Input: one byte of flags (1: to a blocked address), then the client's first bytes. A verdict
// is never `wait` once the bytes are complete, and a verdict other than `wait` on the first half
// of the bytes is the verdict on all of them: what more bytes bring cannot undo a decision.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool toBlockedAddress = (data[0] & 1) != 0;
  const std::span<const std::uint8_t> bytes(data + 1, size - 1);
  const std::span<const std::uint8_t> half = bytes.first(bytes.size() / 2);
  if (kolvex::judgeConnection(blocked(), bytes, toBlockedAddress, true) == ConnectionVerdict::wait)
    __builtin_trap();
  const ConnectionVerdict all = kolvex::judgeConnection(blocked(), bytes, toBlockedAddress, false);
  const ConnectionVerdict early = kolvex::judgeConnection(blocked(), half, toBlockedAddress, false);
  if (early != ConnectionVerdict::wait && early != all) __builtin_trap();
  if (kolvex::clientAwaitsServer(bytes) && all != ConnectionVerdict::wait) __builtin_trap();
  return 0;
}
