#include <cstdint>
#include <string_view>

#include "lifecycle/BlockState.hpp"

// A stored state that reads must write back and read again as the same state.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto state = kolvex::decodeBlockState(text);
  if (!state) return 0;
  auto encoded = kolvex::encodeBlockState(*state);
  if (!encoded) __builtin_trap();
  auto again = kolvex::decodeBlockState(*encoded);
  if (!again || *again != *state) __builtin_trap();
  return 0;
}
