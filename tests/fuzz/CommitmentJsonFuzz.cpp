#include <cstdint>
#include <string_view>

#include "commitment/FocusCommitment.hpp"

// Whatever decodes must write back to JSON that decodes to an equal commitment.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto commitment = kolvex::decodeCommitment(text);
  if (!commitment) return 0;
  auto again = kolvex::decodeCommitment(kolvex::encodeCommitment(*commitment));
  if (!again || !(*again == *commitment)) __builtin_trap();
  return 0;
}
