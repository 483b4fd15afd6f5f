#include <cstdint>
#include <string_view>

#include "enforcement/PacketFilter.hpp"

namespace {

// An independent reading of "fits an unsigned 64-bit decimal": by its digits, not by parsing.
bool fitsUnsigned64(std::string_view token) {
  bool negative = false;
  if (!token.empty() && (token.front() == '+' || token.front() == '-')) {
    negative = token.front() == '-';
    token.remove_prefix(1);
  }
  if (token.empty()) return false;
  for (const char digit : token)
    if (digit < '0' || digit > '9') return false;
  while (token.size() > 1 && token.front() == '0') token.remove_prefix(1);
  if (negative) return token == "0";
  constexpr std::string_view kLargest = "18446744073709551615";
  return token.size() < kLargest.size() || (token.size() == kLargest.size() && token <= kLargest);
}

}  // namespace

// The whole input as a token, and as the output of an enable run.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (kolvex::isUnsigned64Token(text) != fitsUnsigned64(text)) __builtin_trap();
  const auto token = kolvex::parseEnableToken(text);
  if (token && (!fitsUnsigned64(*token) || text.find(*token) == std::string_view::npos))
    __builtin_trap();
  return 0;
}
