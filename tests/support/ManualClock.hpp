#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "common/WorkerLoop.hpp"

namespace kolvex::test {

// A clock for worker loops that moves only when the test moves it, as simulated time does:
// ticks, periods and retries pass in no real time at all.
//
// advance() moves the time, wakes every loop of this clock and returns once each of them (but
// the caller's own) has taken its steps and sleeps again, so what the new time makes due has
// happened when it returns. A loop that never goes back to sleep (held by the test) fails the
// test after ten seconds.
//
// Loops are built and destroyed on the test's thread; advance() may also be called from inside
// a loop's step (a tick that "takes" time).
class ManualClock final : public LoopClock {
 public:
  TimePoint now() const override {
    const std::lock_guard lock(mutex_);
    return now_;
  }

  enum class Settle { wait, dontWait };

  // With Settle::dontWait it returns at once: for a loop that the test holds inside a step.
  void advance(std::chrono::steady_clock::duration by, Settle settling = Settle::wait) {
    std::vector<WorkerLoop*> loops;
    {
      const std::lock_guard lock(mutex_);
      now_ += by;
      ++generation_;
      for (auto& [loop, state] : loops_) loops.push_back(loop);
    }
    for (WorkerLoop* loop : loops) {
      const std::lock_guard lock(loop->mutex());
      loop->wake();
    }
    if (settling == Settle::wait) settle();
  }

  // Returns once every loop but the caller's sleeps, with nothing left that woke it.
  void settle() {
    std::unique_lock lock(mutex_);
    const bool settled = changed_.wait_for(lock, std::chrono::seconds(10), [this] {
      return std::ranges::all_of(loops_, [this](const auto& entry) {
        const auto& [loop, state] = entry;
        return loop->isCurrent() || (state.sleeping && !state.woken && state.seen == generation_);
      });
    });
    if (!settled) ADD_FAILURE() << "a worker loop did not go back to sleep";
  }

  void wait(WorkerLoop& loop, std::unique_lock<std::mutex>& loopLock,
            std::optional<TimePoint> deadline) override {
    {
      const std::lock_guard lock(mutex_);
      State& state = loops_[&loop];
      if (state.woken || (deadline && now_ >= *deadline)) {
        state.woken = false;
        return;
      }
      state.sleeping = true;
      state.seen = generation_;
      changed_.notify_all();
    }
    // Woken by wake(), which advance() calls with the loop's lock held: nothing is missed.
    loop.condition().wait(loopLock);
    const std::lock_guard lock(mutex_);
    State& state = loops_[&loop];
    state.sleeping = false;
    state.woken = false;
  }

  void attach(WorkerLoop& loop) override {
    const std::lock_guard lock(mutex_);
    loops_[&loop];
  }
  void detach(WorkerLoop& loop) override {
    const std::lock_guard lock(mutex_);
    loops_.erase(&loop);
    changed_.notify_all();
  }
  void woken(WorkerLoop& loop) override {
    const std::lock_guard lock(mutex_);
    if (auto found = loops_.find(&loop); found != loops_.end()) found->second.woken = true;
  }

 private:
  struct State {
    bool sleeping = false;
    bool woken = false;      // woken since it last looked
    std::uint64_t seen = 0;  // the generation of the time it last went to sleep at
  };

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  TimePoint now_{std::chrono::hours(1)};
  std::uint64_t generation_ = 0;
  std::map<WorkerLoop*, State> loops_;
};

}  // namespace kolvex::test
