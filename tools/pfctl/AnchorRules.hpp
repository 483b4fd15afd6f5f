#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/Error.hpp"

namespace kolvex::pf {

// The canonical text of a numeric IPv4 or IPv6 address, or nothing. The result holds only
// digits, hexadecimal letters, '.' and ':', so it can stand in an nftables script as it is.
std::optional<std::string> canonicalAddress(std::string_view text);

// The rule text of an anchor: lines "block return out quick to ADDR" (words separated by spaces
// or tabs; blank lines allowed) to the canonical addresses, in order. Anything else fails.
Result<std::vector<std::string>> parseAnchorRules(std::string_view text);

}  // namespace kolvex::pf
