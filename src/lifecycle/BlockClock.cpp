#include "lifecycle/BlockClock.hpp"

#include <algorithm>
#include <cmath>

namespace kolvex {
namespace {

// A boot clock behind the checkpoint's belongs to a later boot, whatever the identifiers say
// (they are both 0 where the boot ID cannot be read).
bool sameBoot(const BlockTiming& timing, const ClockReading& now) {
  return timing.elapsedBoot == now.bootIdentifier && now.boot >= timing.elapsedAt;
}

}  // namespace

double elapsedSeconds(const BlockTiming& timing, const ClockReading& now) {
  if (sameBoot(timing, now)) return timing.elapsed + (now.boot - timing.elapsedAt);
  return std::max(timing.elapsed, now.wall - timing.started);
}

double secondsLeft(const BlockTiming& timing, const ClockReading& now) {
  return timing.length - elapsedSeconds(timing, now);
}

BlockTiming checkpointed(const BlockTiming& timing, const ClockReading& now) {
  BlockTiming moved = timing;
  moved.elapsed = elapsedSeconds(timing, now);
  moved.elapsedAt = now.boot;
  moved.elapsedBoot = now.bootIdentifier;
  return moved;
}

BlockTiming timingUntil(double until, const ClockReading& now) {
  return BlockTiming{.started = now.wall,
                     .length = until - now.wall,
                     .elapsed = 0,
                     .elapsedAt = now.boot,
                     .elapsedBoot = now.bootIdentifier};
}

std::string hoursAndMinutes(double seconds) {
  const auto minutes = static_cast<long long>(std::llround(std::max(0.0, seconds) / 60.0));
  if (minutes < 60) return std::to_string(minutes) + " min";
  return std::to_string(minutes / 60) + " h " + std::to_string(minutes % 60) + " min";
}

}  // namespace kolvex
