#pragma once

#include <optional>
#include <string_view>

namespace kolvex::client {

// The longest block the service accepts, in seconds.
inline constexpr double kLongestBlockSeconds = 36000;

// "45m", "2h", "1h30m", "90s"; a bare number counts minutes. Nothing for any other text and
// for a zero duration. Longer than a block may last is not refused here: the caller says so.
std::optional<double> parseDuration(std::string_view text);

}  // namespace kolvex::client
