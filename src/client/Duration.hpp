#pragma once

#include <optional>
#include <string_view>

namespace kolvex::client {

// The longest block the service accepts, in seconds.
inline constexpr double kLongestBlockSeconds = 36000;

// A length as people write it: "45m", "2h", "1h30m", "90s", "2 hours", "90 min",
// "1 h 30 min", and the clock form "1:30" (hours and two digits of minutes). Units may be
// spelled h, hr, hrs, hour, hours, m, min, mins, minute, minutes, s, sec, secs, second, seconds,
// in any case, with or without a space before them. A bare number counts minutes. Nothing for
// any other text and for text with white space around it. A zero duration ("0m") reads as 0,
// and longer than a block may last as it is: neither is refused here, the caller says why.
std::optional<double> parseDuration(std::string_view text);

}  // namespace kolvex::client
