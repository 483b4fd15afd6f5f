#include <cstdint>
#include <string>
#include <string_view>

#include "commitment/FocusBlocklist.hpp"

// A normal list is a fixed point: normalising its own lines gives it back.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto domains = kolvex::FocusBlocklist::normalizedDomains(text, true);
  if (!domains) return 0;
  std::string joined;
  for (const auto& domain : *domains) joined += domain + "\n";
  auto again = kolvex::FocusBlocklist::normalizedDomains(joined, true);
  if (!again || *again != *domains) __builtin_trap();
  return 0;
}
