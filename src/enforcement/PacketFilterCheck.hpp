#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/Error.hpp"
#include "platform/Platform.hpp"

namespace kolvex {

// What the packet filter still holds of a running block, as its tool reports it.
struct FirewallBlockCheck {
  bool rulesLoaded = false;    // the anchor's listing blocks exactly the block's addresses
  bool referenceHeld = false;  // the block's enable reference is among those held

  bool operator==(const FirewallBlockCheck&) const = default;
};

// Two runs of the tool: the anchor's rules ("-a NAME -sr") and the enable references ("-s
// References"); the second only when there is a `token` to look for.
Result<FirewallBlockCheck> checkFirewallBlock(const platform::Platform& platform,
                                              const std::vector<std::string>& addresses,
                                              const std::optional<std::string>& token);

// The addresses a rule listing blocks: the last word of each line that is not blank.
std::set<std::string> listedAddresses(std::string_view listing);

// Whether a references listing names `token` as one of its words (compared as numbers, so
// "+7" is "7").
bool listsToken(std::string_view listing, std::string_view token);

}  // namespace kolvex
