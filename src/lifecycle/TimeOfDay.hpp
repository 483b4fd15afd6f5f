#pragma once

#include <string>

namespace kolvex {

// `referenceSeconds` (since 2001-01-01T00:00:00 UTC) as a time of day without a date, in the
// short time style of the process's current locale and time zone, e.g. "3:45 PM" or "15:45".
std::string shortTimeOfDay(double referenceSeconds);

}  // namespace kolvex
