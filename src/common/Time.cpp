#include "common/Time.hpp"

namespace kolvex {

double referenceSeconds(std::chrono::system_clock::time_point point) {
  const std::chrono::duration<double> sinceEpoch = point.time_since_epoch();
  return sinceEpoch.count() - kReferenceDateUnixSeconds;
}

std::chrono::system_clock::time_point timePoint(double referenceSeconds) {
  const std::chrono::duration<double> sinceEpoch(referenceSeconds + kReferenceDateUnixSeconds);
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(sinceEpoch));
}

}  // namespace kolvex
