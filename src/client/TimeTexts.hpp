#pragma once

#include <string>

namespace kolvex::client {

// "16:27" in the short time style of the user's locale, with the day when it is not today.
// Both arguments are seconds since the reference date.
std::string localTimeText(double referenceSeconds, double now);

// "45 minutes left", "1 hour 5 minutes left", "30 seconds left", "no time left".
std::string timeLeftText(double seconds);

// "1 hour 30 minutes": a length as the countdown words it, without " left".
std::string lengthText(double seconds);

}  // namespace kolvex::client
