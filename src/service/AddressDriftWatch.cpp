#include "service/AddressDriftWatch.hpp"

#include <utility>

#include "lifecycle/AddressDrift.hpp"

namespace kolvex {

AddressDriftWatch::AddressDriftWatch(Options options)
    : options_(std::move(options)), worker_([this] { run(); }) {}

AddressDriftWatch::~AddressDriftWatch() {
  stop();
}

void AddressDriftWatch::follow(std::optional<DriftTarget> target) {
  std::lock_guard lock(mutex_);
  if (target == target_) return;
  target_ = std::move(target);
  nextRound_ = Clock::now() + options_.period;
  ++generation_;
  wake_.notify_all();
}

void AddressDriftWatch::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    wake_.notify_all();
  }
  if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) worker_.join();
}

void AddressDriftWatch::run() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (!target_) {
      wake_.wait(lock);
      continue;
    }
    const auto seen = generation_;
    const bool changed =
        wake_.wait_until(lock, nextRound_, [&] { return stopping_ || generation_ != seen; });
    if (changed) continue;
    nextRound_ += options_.period;
    // A round that took longer than a period is not made up for.
    if (nextRound_ <= Clock::now()) nextRound_ = Clock::now() + options_.period;
    const DriftTarget target = *target_;
    round(target, lock);
  }
}

void AddressDriftWatch::round(const DriftTarget& target, std::unique_lock<std::mutex>& lock) {
  if (options_.now() >= target.until) return;
  const auto seen = generation_;
  lock.unlock();
  auto answers = options_.query->addressesOf(driftHosts(target.domains));
  lock.lock();
  // The queue checks the block again; this only spares it work for a block already left.
  if (stopping_ || generation_ != seen || options_.now() >= target.until) return;
  // Unlocked, so that a queue that runs the work at once may follow another block from it.
  lock.unlock();
  options_.post(
      [merge = options_.merge, target, answers = std::move(answers)] { merge(target, answers); });
  lock.lock();
}

}  // namespace kolvex
