#include "service/AddressDriftWatch.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/SerialQueue.hpp"
#include "support/FakeNameServerQuery.hpp"
#include "support/ManualClock.hpp"

namespace kolvex {
namespace {

using namespace std::chrono_literals;
using HostAnswers = std::vector<std::vector<std::string>>;

constexpr double kNow = 1000;
const DriftTarget kBlock{"BLOCK-1", {"example.com", "example.org"}, kNow + 3600};

// The watch with a short period, a real serial queue, a wall clock the test sets and a steady
// clock the test moves; what reached the queue side is recorded with the thread it ran on.
struct Harness {
  static constexpr auto kPeriod = 20ms;
  explicit Harness(std::chrono::milliseconds period = kPeriod)
      : watch({.query = query,
               .now = [this] { return clock.load(); },
               .post = [this](std::function<void()> work) { queue.post(std::move(work)); },
               .merge =
                   [this](const DriftTarget& target, const HostAnswers& answers) {
                     std::lock_guard lock(mutex);
                     merged.push_back({target, answers, std::this_thread::get_id()});
                     mergedOne.notify_all();
                   },
               .period = period,
               .clock = &steady}) {}

  struct Merged {
    DriftTarget target;
    HostAnswers answers;
    std::thread::id thread;
  };
  std::vector<Merged> mergedSoFar() {
    std::lock_guard lock(mutex);
    return merged;
  }
  bool waitForMerges(std::size_t count) {
    std::unique_lock lock(mutex);
    return mergedOne.wait_for(lock, 10s, [&] { return merged.size() >= count; });
  }
  std::thread::id queueThread() {
    // Shared, so that the queue may still be inside set_value when the answer is read.
    auto id = std::make_shared<std::promise<std::thread::id>>();
    queue.post([id] { id->set_value(std::this_thread::get_id()); });
    return id->get_future().get();
  }

  std::shared_ptr<test::FakeNameServerQuery> query = std::make_shared<test::FakeNameServerQuery>();
  std::atomic<double> clock{kNow};
  std::mutex mutex;
  std::condition_variable mergedOne;
  std::vector<Merged> merged;
  test::ManualClock steady;
  SerialQueue queue{"drift-test", steady};
  AddressDriftWatch watch;  // after the queue: it is gone before the queue goes
};

// Holds the first question to the name servers until released, so that its round stays in
// progress. Made before the harness, so that the harness's threads are gone before it goes.
struct HeldFirstCall {
  void holdIn(test::FakeNameServerQuery& query) {
    query.onCall([this] {
      if (!first.exchange(false)) return;
      asking.set_value();
      released.wait();
    });
  }
  void waitUntilAsked() { asking.get_future().wait(); }

  std::promise<void> asking;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> first{true};
};

TEST(AddressDriftWatch, AsksEveryPeriodOffTheQueueAndMergesOnIt) {
  Harness harness;
  harness.query->set("example.com", {"203.0.113.10"});
  harness.query->set("www.example.org", {"2001:db8::11"});
  harness.watch.follow(kBlock);
  harness.steady.advance(Harness::kPeriod);
  harness.steady.advance(Harness::kPeriod);
  ASSERT_TRUE(harness.waitForMerges(2));

  const auto queueThread = harness.queueThread();
  const auto merged = harness.mergedSoFar();
  EXPECT_EQ(merged[0].target, kBlock);
  EXPECT_EQ(merged[0].answers, (HostAnswers{{"203.0.113.10"}, {}, {}, {"2001:db8::11"}}));
  EXPECT_EQ(merged[0].thread, queueThread);
  const auto calls = harness.query->calls();
  EXPECT_EQ(calls[0].hosts, (std::vector<std::string>{"example.com", "www.example.com",
                                                      "example.org", "www.example.org"}));
  EXPECT_NE(calls[0].thread, queueThread);
}

TEST(AddressDriftWatch, TheQueueKeepsServingWhileNameServersTakeTheirTime) {
  // Before the harness, so that its threads are gone before these go.
  HeldFirstCall held;
  std::promise<void> ran;
  Harness harness;
  held.holdIn(*harness.query);
  harness.watch.follow(kBlock);
  harness.steady.advance(Harness::kPeriod, test::ManualClock::Settle::dontWait);
  held.waitUntilAsked();
  // The round is in progress: work on the queue still runs at once.
  harness.queue.post([&] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(5s), std::future_status::ready);
  held.release.set_value();
  EXPECT_TRUE(harness.waitForMerges(1));
}

TEST(AddressDriftWatch, NothingIsAskedWithoutABlockOrOnceItsDeadlineHasPassed) {
  Harness harness;
  harness.watch.follow(kBlock);
  harness.steady.advance(Harness::kPeriod);
  ASSERT_TRUE(harness.query->waitForCalls(1, 10s));
  harness.watch.follow(std::nullopt);
  const auto asked = harness.query->calls().size();
  harness.steady.advance(150ms);
  EXPECT_LE(harness.query->calls().size(), asked + 1);  // one round may have been under way

  DriftTarget ending = kBlock;
  ending.blockId = "BLOCK-2";
  harness.watch.follow(ending);
  harness.clock = ending.until;
  const auto before = harness.query->calls().size();
  const auto mergedBefore = harness.mergedSoFar().size();
  harness.steady.advance(150ms);
  EXPECT_EQ(harness.query->calls().size(), before);
  EXPECT_EQ(harness.mergedSoFar().size(), mergedBefore);
}

TEST(AddressDriftWatch, AnswersForABlockLeftDuringTheRoundAreDropped) {
  HeldFirstCall held;
  Harness harness;
  held.holdIn(*harness.query);
  harness.watch.follow(kBlock);
  harness.steady.advance(Harness::kPeriod, test::ManualClock::Settle::dontWait);
  held.waitUntilAsked();
  harness.clock = kBlock.until;  // the deadline passes while the name servers are asked
  held.release.set_value();
  harness.steady.settle();
  harness.queueThread();  // whatever was posted has run
  EXPECT_TRUE(harness.mergedSoFar().empty());
}

TEST(AddressDriftWatch, StopWaitsForTheRoundAndThenNothingMoreComes) {
  Harness harness;
  harness.watch.follow(kBlock);
  harness.steady.advance(Harness::kPeriod);
  ASSERT_TRUE(harness.query->waitForCalls(1, 10s));
  harness.watch.stop();
  const auto asked = harness.query->calls().size();
  harness.watch.follow(DriftTarget{"BLOCK-3", {"example.net"}, kNow + 60});
  harness.steady.advance(150ms);
  EXPECT_EQ(harness.query->calls().size(), asked);
}

}  // namespace
}  // namespace kolvex
