#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/Error.hpp"
#include "platform/Platform.hpp"

namespace kolvex {

inline constexpr const char* kAnchorName = "com.apple/kolvex-tarnlock";

// The value of `token` when it reads as an unsigned 64-bit decimal number ("+" allowed, "-"
// only for zero); nothing otherwise.
std::optional<std::uint64_t> unsigned64TokenValue(std::string_view token);
// Whether `token` reads as such a number.
bool isUnsigned64Token(std::string_view token);

// The enable token of a "pfctl -E" output, or nothing.
std::optional<std::string> parseEnableToken(std::string_view output);

// Checks the configuration, loads the anchor's rules and enables the filter; returns the new
// enable token. Existing connections are cut apart, by `cutConnections`, so that the caller can
// store the token first.
Result<std::string> enableFirewallBlock(const platform::Platform& platform,
                                        const std::vector<std::string>& addresses);

// Replaces the anchor's rules with those for `addresses`, leaving the filter's configuration and
// enable references as they are: for a block whose list grows while it runs.
Result<void> loadAnchorRules(const platform::Platform& platform,
                             const std::vector<std::string>& addresses);

// Drops existing connections to `addresses`. Best effort: the rules already stop new ones.
void cutConnections(const platform::Platform& platform, const std::vector<std::string>& addresses);

// Flushes the anchor, gives back `token` when usable, removes the hosts section. Every step is
// attempted; the first failure is reported.
Result<void> clearNetworkBlock(const platform::Platform& platform,
                               const std::optional<std::string>& token);

}  // namespace kolvex
