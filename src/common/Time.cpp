#include "common/Time.hpp"

#include <cmath>

namespace kolvex {
namespace {

using Clock = std::chrono::system_clock;

// 2001-01-01T00:00:00 UTC on the system clock.
constexpr Clock::time_point kReferenceDate{
    std::chrono::seconds(static_cast<long long>(kReferenceDateUnixSeconds))};

}  // namespace

// Whole seconds and the fraction travel apart in both directions: a double holding all the
// clock ticks of a date in this century would round away the tens of nanoseconds that tell
// neighbouring doubles apart, and the value would not come back unchanged.

double referenceSeconds(Clock::time_point point) {
  const Clock::duration sinceReference = point - kReferenceDate;
  const auto whole = std::chrono::floor<std::chrono::seconds>(sinceReference);
  const std::chrono::duration<double> fraction = sinceReference - whole;
  return static_cast<double>(whole.count()) + fraction.count();
}

Clock::time_point timePoint(double referenceSeconds) {
  const double whole = std::floor(referenceSeconds);
  const auto fraction =
      std::chrono::round<Clock::duration>(std::chrono::duration<double>(referenceSeconds - whole));
  return kReferenceDate + std::chrono::seconds(static_cast<long long>(whole)) + fraction;
}

}  // namespace kolvex
