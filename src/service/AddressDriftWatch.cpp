#include "service/AddressDriftWatch.hpp"

#include <mutex>
#include <utility>

#include "lifecycle/AddressDrift.hpp"

namespace kolvex {

AddressDriftWatch::AddressDriftWatch(Options options)
    : options_(std::move(options)), loop_(*options_.clock) {
  loop_.start([this](WorkerLoop::Lock& lock) { return step(lock); });
}

AddressDriftWatch::~AddressDriftWatch() {
  stop();
}

void AddressDriftWatch::follow(std::optional<DriftTarget> target) {
  const std::lock_guard lock(loop_.mutex());
  if (target == target_) return;
  target_ = std::move(target);
  nextRound_ = loop_.now() + options_.period;
  ++generation_;
  loop_.wake();
}

void AddressDriftWatch::stop() {
  loop_.stop();
}

WorkerLoop::Next AddressDriftWatch::step(WorkerLoop::Lock& lock) {
  if (!target_) return WorkerLoop::sleep();
  // A change of target comes with a new deadline, which the next step reads.
  if (loop_.now() < nextRound_) return WorkerLoop::sleepUntil(nextRound_);
  nextRound_ += options_.period;
  // A round that took longer than a period is not made up for.
  if (nextRound_ <= loop_.now()) nextRound_ = loop_.now() + options_.period;
  const DriftTarget target = *target_;
  round(target, lock);
  return WorkerLoop::again();
}

void AddressDriftWatch::round(const DriftTarget& target, WorkerLoop::Lock& lock) {
  if (options_.now() >= target.until) return;
  const auto seen = generation_;
  lock.unlock();
  auto answers = options_.query->addressesOf(driftHosts(target.domains));
  lock.lock();
  // The queue checks the block again; this only spares it work for a block already left.
  if (loop_.stopping() || generation_ != seen || options_.now() >= target.until) return;
  // Unlocked, so that a queue that runs the work at once may follow another block from it.
  lock.unlock();
  options_.post(
      [merge = options_.merge, target, answers = std::move(answers)] { merge(target, answers); });
  lock.lock();
}

}  // namespace kolvex
