#include <gtest/gtest.h>

#include <latch>
#include <thread>
#include <vector>

#include "support/TestPlatform.hpp"

namespace kolvex::test {
namespace {

// The resolver fake moves the clock on from the lookup threads while the test thread does too;
// no advance may be lost.
TEST(TestPlatformClock, ConcurrentAdvancesAllCount) {
  TestPlatform fake;
  constexpr int kThreads = 2;
  constexpr int kSteps = 2000000;
  std::latch started(kThreads);
  std::vector<std::thread> threads;
  for (int thread = 0; thread < kThreads; ++thread) {
    threads.emplace_back([&] {
      started.arrive_and_wait();
      for (int step = 0; step < kSteps; ++step) fake.advance(1.0);
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(fake.now(), TestPlatform::kStartTime + kThreads * kSteps);
}

}  // namespace
}  // namespace kolvex::test
