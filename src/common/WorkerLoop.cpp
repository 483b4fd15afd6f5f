#include "common/WorkerLoop.hpp"

#include <utility>

namespace kolvex {
namespace {

class SteadyLoopClock final : public LoopClock {
 public:
  TimePoint now() const override { return std::chrono::steady_clock::now(); }
  void wait(WorkerLoop& loop, std::unique_lock<std::mutex>& lock,
            std::optional<TimePoint> deadline) override {
    if (deadline) {
      loop.condition().wait_until(lock, *deadline);
    } else {
      loop.condition().wait(lock);
    }
  }
};

}  // namespace

LoopClock& LoopClock::steady() {
  static SteadyLoopClock clock;
  return clock;
}

WorkerLoop::~WorkerLoop() {
  stop();
}

void WorkerLoop::start(Step step, Finish finish) {
  // Known to the clock before the worker runs, so that a test clock moved at once waits for it.
  clock_.attach(*this);
  worker_ = std::thread(
      [this, step = std::move(step), finish = std::move(finish)] { run(step, finish); });
}

void WorkerLoop::stop(const std::function<void()>& whileLocked) {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
    if (whileLocked) whileLocked();
    wake();
  }
  if (worker_.joinable() && !isCurrent()) worker_.join();
}

void WorkerLoop::wake() {
  clock_.woken(*this);
  wake_.notify_all();
}

void WorkerLoop::run(const Step& step, const Finish& finish) {
  workerId_ = std::this_thread::get_id();
  {
    Lock lock(mutex_);
    while (!stopping_) {
      const Next next = step(lock);
      if (stopping_ || next.again) continue;
      clock_.wait(*this, lock, next.until);
    }
    if (finish) finish(lock);
  }
  clock_.detach(*this);
}

}  // namespace kolvex
