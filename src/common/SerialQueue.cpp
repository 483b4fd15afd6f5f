#include "common/SerialQueue.hpp"

#include <utility>

namespace kolvex {

SerialQueue::SerialQueue(std::string label)
    : label_(std::move(label)), worker_([this] { run(); }) {}

SerialQueue::~SerialQueue() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  worker_.join();
}

void SerialQueue::post(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    items_.push_back(Item{Clock::now(), std::move(work)});
  }
  wake_.notify_all();
}

void SerialQueue::startTimer(Clock::duration firstDelay, Clock::duration interval,
                             std::function<void()> handler) {
  {
    std::lock_guard lock(mutex_);
    const Clock::time_point first = Clock::now() + firstDelay;
    timer_ = Timer{first, interval, first, std::move(handler)};
  }
  wake_.notify_all();
}

// A due tick goes first only when no waiting item was posted before its deadline.
bool SerialQueue::tickIsNext(Clock::time_point now) const {
  if (!timer_ || now < timer_->next) return false;
  return items_.empty() || items_.front().postedAt > timer_->next;
}

void SerialQueue::runTick(std::unique_lock<std::mutex>& lock) {
  // The handler is never replaced after startTimer, so it can run without the lock.
  const std::function<void()>& handler = timer_->handler;
  lock.unlock();
  handler();
  lock.lock();
  const Clock::time_point now = Clock::now();
  const auto periods = (now - timer_->first) / timer_->interval + 1;
  timer_->next = timer_->first + periods * timer_->interval;
}

void SerialQueue::runFront(std::unique_lock<std::mutex>& lock) {
  std::function<void()> work = std::move(items_.front().work);
  items_.pop_front();
  lock.unlock();
  work();
  work = nullptr;  // captured state dies off the lock too
  lock.lock();
}

void SerialQueue::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (stopping_) {
      // Dropped here, on the worker, so that what the items hold dies off the caller's thread
      // and never under the lock.
      std::deque<Item> dropped = std::move(items_);
      lock.unlock();
      return;
    }
    if (tickIsNext(Clock::now())) {
      runTick(lock);
    } else if (!items_.empty()) {
      runFront(lock);
    } else if (timer_) {
      wake_.wait_until(lock, timer_->next);
    } else {
      wake_.wait(lock);
    }
  }
}

}  // namespace kolvex
