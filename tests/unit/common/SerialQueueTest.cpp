#include "common/SerialQueue.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "support/ManualClock.hpp"

namespace kolvex {
namespace {

using namespace std::chrono_literals;
using Clock = SerialQueue::Clock;

// Blocks until everything posted before it has run.
void drain(SerialQueue& queue) {
  std::promise<void> done;
  queue.post([&] { done.set_value(); });
  done.get_future().wait();
}

TEST(SerialQueue, RunsWorkFromManyThreadsOneAtATimeInPostingOrder) {
  SerialQueue queue("kolvex.blocker.state");
  EXPECT_EQ(queue.label(), "kolvex.blocker.state");
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::mutex seenMutex;
  std::vector<std::vector<int>> seen(4);

  std::vector<std::thread> posters;
  for (int poster = 0; poster < 4; ++poster) {
    posters.emplace_back([&, poster] {
      for (int i = 0; i < 200; ++i) {
        queue.post([&, poster, i] {
          if (inside.fetch_add(1) != 0) overlapped = true;
          {
            std::lock_guard lock(seenMutex);
            seen[poster].push_back(i);
          }
          inside.fetch_sub(1);
        });
      }
    });
  }
  for (auto& poster : posters) poster.join();
  drain(queue);

  EXPECT_FALSE(overlapped);
  for (const auto& order : seen) {
    ASSERT_EQ(order.size(), 200u);
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
  }
}

TEST(SerialQueue, DestructionFinishesTheWorkInProgressAndDropsTheRest) {
  std::promise<void> started;
  bool finished = false;
  std::vector<int> ran;
  {
    SerialQueue queue("q");
    queue.post([&] {
      started.set_value();
      // Real time: the test's thread must reach the destructor while this item still runs,
      // and nothing but a moment of the real clock lets it get there first.
      std::this_thread::sleep_for(20ms);
      finished = true;
    });
    started.get_future().wait();
    for (int i = 0; i < 3; ++i) queue.post([&, i] { ran.push_back(i); });
  }
  EXPECT_TRUE(finished);
  EXPECT_TRUE(ran.empty());
}

class TimerTicks {
 public:
  explicit TimerTicks(const test::ManualClock& clock) : clock_(clock) {}
  void tick() {
    std::lock_guard lock(mutex_);
    times_.push_back(clock_.now());
  }
  std::vector<Clock::time_point> times() {
    std::lock_guard lock(mutex_);
    return times_;
  }

 private:
  const test::ManualClock& clock_;
  std::mutex mutex_;
  std::vector<Clock::time_point> times_;
};

// Moves `clock` in small steps, letting the queue run what each makes due, until `ticks` has
// `count` ticks or a manual minute has passed.
void advanceUntilTicks(test::ManualClock& clock, SerialQueue& queue, TimerTicks& ticks,
                       std::size_t count) {
  for (int step = 0; step < 6000 && ticks.times().size() < count; ++step) {
    clock.advance(10ms);
    drain(queue);
  }
}

TEST(SerialQueue, TimerKeepsItsCadenceWhenEachTickTakesTime) {
  constexpr auto interval = 50ms;
  test::ManualClock clock;
  TimerTicks ticks(clock);
  SerialQueue queue("q", clock);
  const Clock::time_point first = clock.now() + interval;
  queue.startTimer(interval, interval, [&] {
    ticks.tick();
    clock.advance(30ms);
  });
  advanceUntilTicks(clock, queue, ticks, 8);

  const auto times = ticks.times();
  ASSERT_GE(times.size(), 8u);
  for (std::size_t k = 0; k < times.size(); ++k)
    EXPECT_GE(times[k], first + k * interval) << "tick " << k << " came early";
  // Counting each period from the end of the previous tick would put the eighth tick at
  // 7 * 80 ms = 560 ms after the first; on its cadence it comes at 350 ms.
  EXPECT_LT(times[7] - times[0], 480ms);
}

TEST(SerialQueue, TicksMissedWhileBusyAreNotReplayed) {
  constexpr auto interval = 50ms;
  test::ManualClock clock;
  TimerTicks ticks(clock);
  SerialQueue queue("q", clock);
  std::promise<void> timerStarted;
  std::promise<Clock::time_point> busyEnded;
  queue.post([&] {
    timerStarted.get_future().wait();
    clock.advance(275ms);
    busyEnded.set_value(clock.now());
  });
  const Clock::time_point first = clock.now() + interval;
  queue.startTimer(interval, interval, [&] { ticks.tick(); });
  timerStarted.set_value();
  const Clock::time_point ended = busyEnded.get_future().get();
  advanceUntilTicks(clock, queue, ticks, 2);

  const auto times = ticks.times();
  ASSERT_GE(times.size(), 2u);
  // Five deadlines passed during the busy work: one tick runs after it...
  EXPECT_GE(times[0], ended);
  // ...and the next waits for the next point of the cadence after that tick.
  const auto periodsBeforeSecond = (times[0] - first) / interval + 1;
  EXPECT_GE(times[1], first + periodsBeforeSecond * interval);
}

TEST(SerialQueue, TickNeverOverlapsWork) {
  test::ManualClock clock;
  SerialQueue queue("q", clock);
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  const auto guarded = [&] {
    if (inside.fetch_add(1) != 0) overlapped = true;
    clock.advance(2ms);
    inside.fetch_sub(1);
  };
  queue.startTimer(1ms, 1ms, guarded);
  for (int i = 0; i < 50; ++i) queue.post(guarded);
  drain(queue);
  EXPECT_FALSE(overlapped);
}

TEST(SerialQueue, KnowsWhetherTheCallerRunsOnIt) {
  test::ManualClock clock;
  SerialQueue queue("q", clock);
  SerialQueue other("other", clock);
  EXPECT_FALSE(queue.isCurrent());
  std::promise<std::pair<bool, bool>> inWork;
  queue.post([&] { inWork.set_value({queue.isCurrent(), other.isCurrent()}); });
  EXPECT_EQ(inWork.get_future().get(), std::make_pair(true, false));
  std::atomic<bool> inTick{false};
  queue.startTimer(1s, 1s, [&] { inTick = queue.isCurrent(); });
  clock.advance(1s);
  EXPECT_TRUE(inTick);
}

}  // namespace
}  // namespace kolvex
