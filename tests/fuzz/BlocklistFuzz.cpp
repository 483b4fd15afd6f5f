#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "commitment/FocusBlocklist.hpp"

namespace {

using kolvex::FocusBlocklist::BlocklistError;
using kolvex::FocusBlocklist::normalizedDomains;
using kolvex::FocusBlocklist::sendableDomains;

// Normalising a normal name again may only take off one more leading "www.": that rule takes
// it off once, so "www.www.a.com" gives "www.a.com", which gives "a.com", and "www.www.a"
// gives "www.a", which is refused for its single label. Nothing else moves.
bool renormalisesAsAllowed(const std::string& name) {
  const auto again = normalizedDomains(name, false);
  if (!name.starts_with("www.")) return again && *again == std::vector<std::string>{name};
  if (!again) return again.error().kind == BlocklistError::Kind::invalid;
  return *again == std::vector<std::string>{name} ||
         *again == std::vector<std::string>{name.substr(4)};
}

std::string joinedByLineFeeds(const std::vector<std::string>& names) {
  std::string joined;
  for (const auto& name : names) joined += name + "\n";
  return joined;
}

}  // namespace

// The list a client sends is a fixed point: the service, normalising it again, gets it back.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto domains = normalizedDomains(text, true);
  const auto sendable = sendableDomains(text, true);
  if (domains) {
    for (const auto& name : *domains)
      if (!renormalisesAsAllowed(name)) __builtin_trap();
  }
  if (!sendable) {
    // It refuses more entries than normalizedDomains, nothing else.
    if (domains && sendable.error().kind != BlocklistError::Kind::invalid) __builtin_trap();
    return 0;
  }
  if (!domains || *domains != *sendable) __builtin_trap();
  const auto again = normalizedDomains(joinedByLineFeeds(*sendable), true);
  if (!again || *again != *sendable) __builtin_trap();
  return 0;
}
