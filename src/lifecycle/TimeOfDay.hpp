#pragma once

#include <string>

namespace kolvex {

// `referenceSeconds` (since 2001-01-01T00:00:00 UTC) as a time of day without a date, in the
// short time style of the process's current locale and time zone, e.g. "3:45 PM" or "15:45".
std::string shortTimeOfDay(double referenceSeconds);

// The same instant for an admin: 24-hour "HH:mm" in the current time zone, whatever the locale.
std::string clockTimeOfDay(double referenceSeconds);

// The same instant in UTC as "2025-01-31T07:06:40Z", to sort and compare in a log.
std::string utcTimestamp(double referenceSeconds);

}  // namespace kolvex
