#include "common/SerialQueue.hpp"

#include <mutex>
#include <utility>

namespace kolvex {

SerialQueue::SerialQueue(std::string label, LoopClock& clock)
    : label_(std::move(label)), loop_(clock) {
  loop_.start([this](WorkerLoop::Lock& lock) { return step(lock); },
              [this](WorkerLoop::Lock& lock) {
                // Dropped here, on the worker, so that what the items hold dies off the
                // caller's thread and never under the lock.
                std::deque<Item> dropped = std::move(items_);
                lock.unlock();
              });
}

SerialQueue::~SerialQueue() {
  loop_.stop();
}

void SerialQueue::post(std::function<void()> work) {
  const std::lock_guard lock(loop_.mutex());
  items_.push_back(Item{loop_.now(), std::move(work)});
  loop_.wake();
}

void SerialQueue::startTimer(Clock::duration firstDelay, Clock::duration interval,
                             std::function<void()> handler) {
  const std::lock_guard lock(loop_.mutex());
  const Clock::time_point first = loop_.now() + firstDelay;
  timer_ = Timer{first, interval, first, std::move(handler)};
  loop_.wake();
}

WorkerLoop::Next SerialQueue::step(WorkerLoop::Lock& lock) {
  if (tickIsNext(loop_.now())) {
    runTick(lock);
    return WorkerLoop::again();
  }
  if (!items_.empty()) {
    runFront(lock);
    return WorkerLoop::again();
  }
  return timer_ ? WorkerLoop::sleepUntil(timer_->next) : WorkerLoop::sleep();
}

// A due tick goes first only when no waiting item was posted before its deadline.
bool SerialQueue::tickIsNext(Clock::time_point now) const {
  if (!timer_ || now < timer_->next) return false;
  return items_.empty() || items_.front().postedAt > timer_->next;
}

void SerialQueue::runTick(WorkerLoop::Lock& lock) {
  // The handler is never replaced after startTimer, so it can run without the lock.
  const std::function<void()>& handler = timer_->handler;
  lock.unlock();
  handler();
  lock.lock();
  const Clock::time_point now = loop_.now();
  const auto periods = (now - timer_->first) / timer_->interval + 1;
  timer_->next = timer_->first + periods * timer_->interval;
}

void SerialQueue::runFront(WorkerLoop::Lock& lock) {
  std::function<void()> work = std::move(items_.front().work);
  items_.pop_front();
  lock.unlock();
  work();
  work = nullptr;  // captured state dies off the lock too
  lock.lock();
}

}  // namespace kolvex
