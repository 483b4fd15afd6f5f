#include <cmath>
#include <string>
#include <utility>

#include "lifecycle/BlockLifecyclePrivate.hpp"
#include "lifecycle/TimeOfDay.hpp"

namespace kolvex {
namespace {

// Well inside the minute that a restart of the machine may cost the block at most.
constexpr double kCheckpointSeconds = 30;
// A step of the wall clock larger than this is told in the journal; NTP's slewing and the
// jitter of the tick stay far below it.
constexpr double kClockStepSeconds = 60;

}  // namespace

ClockReading BlockLifecycle::clocks() const {
  return ClockReading{platform_.now(), platform_.bootClock(), currentBootIdentifier()};
}

double BlockLifecycle::secondsLeft(const BlockState& block) const {
  if (!block.timing) return block.commitment.until - platform_.now();
  return kolvex::secondsLeft(*block.timing, clocks());
}

double BlockLifecycle::shownDeadline(const BlockState& block) const {
  const ClockReading now = clocks();
  if (!block.timing) return block.commitment.until;
  return now.wall + kolvex::secondsLeft(*block.timing, now);
}

FocusCommitment BlockLifecycle::shownCommitment(const BlockState& block) const {
  FocusCommitment shown = block.commitment;
  shown.until = shownDeadline(block);
  return shown;
}

void BlockLifecycle::checkpointNow() {
  expectOnQueue();
  checkpointElapsed(true);
}

void BlockLifecycle::checkpointElapsed(bool always) {
  if (!enforcedBlock() || !state_->timing) return;
  const ClockReading now = clocks();
  const BlockTiming& timing = *state_->timing;
  const bool fresh = timing.elapsedBoot == now.bootIdentifier && now.boot >= timing.elapsedAt &&
                     now.boot - timing.elapsedAt < kCheckpointSeconds;
  if (fresh && !always) return;
  BlockState moved = *state_;
  moved.timing = checkpointed(timing, now);
  state_ = moved;
  // A failed save is tried again at the next tick; the block itself goes on by the boot clock.
  (void)store_.saveState(moved);
}

void BlockLifecycle::noticeClockStep() {
  const BlockState* block = enforcedBlock();
  if (!block) {
    lastTick_.reset();
    return;
  }
  const ClockReading now = clocks();
  const auto last = std::exchange(lastTick_, now);
  if (!last || last->bootIdentifier != now.bootIdentifier) return;
  const double step = (now.wall - last->wall) - (now.boot - last->boot);
  if (std::abs(step) <= kClockStepSeconds) return;
  const double left = secondsLeft(*block);
  auto fields = blockFields();
  fields.push_back({"KOLVEX_CLOCK_STEP_SECONDS", std::to_string(std::llround(step))});
  platform_.log->write(platform::Severity::warning,
                       "The clock moved " + hoursAndMinutes(std::abs(step)) +
                           (step > 0 ? " ahead" : " back") + "; the block still ends at " +
                           shortTimeOfDay(now.wall + left) + " (in " + hoursAndMinutes(left) + ").",
                       fields);
}

}  // namespace kolvex
