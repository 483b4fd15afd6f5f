#pragma once

#include <chrono>

namespace kolvex {

// Points in time are stored and compared as seconds since 2001-01-01T00:00:00 UTC.
inline constexpr double kReferenceDateUnixSeconds = 978307200.0;

double referenceSeconds(std::chrono::system_clock::time_point point);
// `referenceSeconds` must be finite and within the clock's range (a few hundred years).
std::chrono::system_clock::time_point timePoint(double referenceSeconds);

// The current time as seconds since the reference date.
inline double referenceSecondsNow() {
  return referenceSeconds(std::chrono::system_clock::now());
}

}  // namespace kolvex
