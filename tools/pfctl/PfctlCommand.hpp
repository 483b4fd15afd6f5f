#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/Error.hpp"

namespace kolvex::pf {

// The argument lists the service runs, one type each; nothing else is accepted.
struct ShowFilterRules {};       // -sr
struct ShowTranslationRules {};  // -sn
struct LoadMainRuleSet {         // -f FILE
  std::string path;
};
struct LoadAnchorRules {  // -a NAME -f -   (rules on standard input)
  std::string anchor;
};
struct FlushAnchorRules {  // -a NAME -F rules
  std::string anchor;
};
struct ShowAnchorRules {  // -a NAME -sr
  std::string anchor;
};
struct ShowReferences {};        // -s References
struct AddEnableReference {};    // -E
struct ReleaseEnableReference {  // -X TOKEN
  std::uint64_t token = 0;
};
struct KillConnectionStates {  // -k 0.0.0.0/0 -k ADDR   or   -k ::/0 -k ADDR
  std::string address;         // canonical numeric text
};

using PfctlCommand =
    std::variant<ShowFilterRules, ShowTranslationRules, LoadMainRuleSet, LoadAnchorRules,
                 FlushAnchorRules, ShowAnchorRules, ShowReferences, AddEnableReference,
                 ReleaseEnableReference, KillConnectionStates>;

// argv[1..] to a command; any other list fails with a message for standard error.
Result<PfctlCommand> parsePfctlArguments(const std::vector<std::string>& arguments);

// Anchor names: '/'-separated components of letters, digits, '_', '-' and '.'.
bool isValidAnchorName(std::string_view name);

// A token as this tool prints it: 1 to 20 decimal digits, at most 2^64 - 1.
std::optional<std::uint64_t> parseToken(std::string_view text);

}  // namespace kolvex::pf
