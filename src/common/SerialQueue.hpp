#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <string>

#include "common/WorkerLoop.hpp"

namespace kolvex {

// One worker thread running work items one at a time in the order they were posted, plus one
// optional repeating timer whose handler runs on the same thread. Work never overlaps, so state
// touched only from this queue needs no lock.
//
// The timer fires at start + k * interval, measured from its first deadline so it never drifts.
// A tick becomes due at its deadline and takes its place behind work posted before that moment.
// Ticks missed while the queue was busy are not replayed: one tick runs, then the next deadline is
// the first point of the cadence after that tick ended.
class SerialQueue {
 public:
  using Clock = std::chrono::steady_clock;

  // The worker waits on `clock`: the steady clock, or in tests a clock that they move.
  explicit SerialQueue(std::string label, LoopClock& clock = LoopClock::steady());
  // Lets the work item or tick in progress finish, drops everything not yet started and joins
  // the worker. Must not be called from the queue itself.
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  const std::string& label() const { return label_; }

  // Any thread, the queue included.
  void post(std::function<void()> work);

  // Starts the repeating timer: first tick `firstDelay` from now, then every `interval`.
  // Called at most once.
  void startTimer(Clock::duration firstDelay, Clock::duration interval,
                  std::function<void()> handler);

  // Whether the caller runs on this queue: inside a work item or a tick. Entry points that
  // must run on the queue assert it.
  bool isCurrent() const { return loop_.isCurrent(); }

 private:
  struct Item {
    Clock::time_point postedAt;
    std::function<void()> work;
  };
  struct Timer {
    Clock::time_point first;
    Clock::duration interval;
    Clock::time_point next;
    std::function<void()> handler;
  };

  WorkerLoop::Next step(WorkerLoop::Lock& lock);
  bool tickIsNext(Clock::time_point now) const;
  void runTick(WorkerLoop::Lock& lock);
  void runFront(WorkerLoop::Lock& lock);

  const std::string label_;
  // Guarded by loop_.mutex().
  std::deque<Item> items_;
  std::optional<Timer> timer_;
  WorkerLoop loop_;  // last: its worker starts once everything above exists
};

}  // namespace kolvex
