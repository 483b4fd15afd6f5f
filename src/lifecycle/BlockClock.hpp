#pragma once

#include <cstdint>
#include <string>

#include "lifecycle/BlockState.hpp"

namespace kolvex {

// What the service's clocks say at one moment.
struct ClockReading {
  double wall = 0;  // seconds since 2001-01-01T00:00:00 UTC; anyone may set it
  double boot = 0;  // the boot clock, which nobody sets
  std::int64_t bootIdentifier = 0;
};

// The seconds of the block that have passed at `now`. Within the boot of the checkpoint, the
// boot clock counts on from it, whatever the wall clock did. After a restart of the machine the
// wall clock is all there is, and the block goes on from the larger of the checkpoint and the
// wall clock's time since the start: a clock set back never makes the block longer.
double elapsedSeconds(const BlockTiming& timing, const ClockReading& now);

// What is left of the block at `now`; 0 or less once it is over.
double secondsLeft(const BlockTiming& timing, const ClockReading& now);

// `timing` with its checkpoint moved to `now`, in the boot of `now`.
BlockTiming checkpointed(const BlockTiming& timing, const ClockReading& now);

// A block that starts at `now` and ends at the wall clock's `until`.
BlockTiming timingUntil(double until, const ClockReading& now);

// "3 h 0 min" or "45 min": `seconds` rounded to the minute, for people.
std::string hoursAndMinutes(double seconds);

}  // namespace kolvex
