#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/Error.hpp"

namespace kolvex::pf {

// Everything the tool remembers between runs. The filter is enabled while any reference is
// held; an anchor that was flushed is absent.
struct FilterState {
  std::string mainRuleSet;
  std::map<std::string, std::vector<std::string>> anchors;  // name -> canonical addresses
  std::set<std::uint64_t> references;

  bool operator==(const FilterState&) const = default;
};

std::string encodeFilterState(const FilterState& state);

// Reads what encodeFilterState wrote. Addresses and names are checked again, so a damaged
// file can never put anything but addresses into the packet filter.
Result<FilterState> decodeFilterState(std::string_view text);

// The addresses whose traffic is rejected now: those of the direct children of "com.apple/"
// while a reference is held and the main rule set evaluates them; none otherwise.
std::set<std::string> liveAddresses(const FilterState& state);

// Whether the rules of some direct child of "com.apple/" are live, even an empty set of them:
// then new connections are decided by name too.
bool anchorsLive(const FilterState& state);

}  // namespace kolvex::pf
