#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace kolvex {

class WorkerLoop;

// The time that worker loops read and wait on. The real one is the steady clock; tests give
// the loops a manual clock that they move (tests/support/ManualClock.hpp), so that ticks,
// retries and periods pass without the tests sleeping.
class LoopClock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  virtual ~LoopClock() = default;
  virtual TimePoint now() const = 0;
  // Called on `loop`'s thread with `lock` (of loop.mutex()) held: returns once the loop is
  // woken, at `deadline` (never without one), or spuriously.
  virtual void wait(WorkerLoop& loop, std::unique_lock<std::mutex>& lock,
                    std::optional<TimePoint> deadline) = 0;
  // A loop is started, its thread ends; with mutex() held, the loop is woken.
  virtual void attach(WorkerLoop&) {}
  virtual void detach(WorkerLoop&) {}
  virtual void woken(WorkerLoop&) {}

  // The steady clock, shared by every loop of the process.
  static LoopClock& steady();
};

// One worker thread that runs the steps of its owner under one mutex, and sleeps between them
// until it is woken or a deadline comes. The serial queue, the drift watch and the window's
// requests each run on one.
//
// The owner declares its loop last, calls start() once everything else exists and stop() first
// thing in its destructor, so that no step runs while the owner goes.
class WorkerLoop {
 public:
  using Clock = std::chrono::steady_clock;
  using Lock = std::unique_lock<std::mutex>;

  // What the loop does after a step.
  struct Next {
    bool again = false;                      // step again at once
    std::optional<Clock::time_point> until;  // else sleep until woken, or until then
  };
  static Next again() { return Next{true, std::nullopt}; }
  static Next sleep() { return Next{}; }
  static Next sleepUntil(Clock::time_point deadline) { return Next{false, deadline}; }

  // Called with the lock held; it may release it around work, and holds it again on return.
  using Step = std::function<Next(Lock&)>;
  // Called once on the worker with the lock held when the loop stops; it may release it.
  using Finish = std::function<void(Lock&)>;

  explicit WorkerLoop(LoopClock& clock = LoopClock::steady()) : clock_(clock) {}
  // Stops, as stop() does.
  ~WorkerLoop();
  WorkerLoop(const WorkerLoop&) = delete;
  WorkerLoop& operator=(const WorkerLoop&) = delete;

  // Starts the worker. Called once.
  void start(Step step, Finish finish = {});
  // Any thread. Tells the worker to stop after the step in progress, with `whileLocked` run
  // under the lock as it is told, and joins it unless called from the worker itself. Later
  // calls do nothing but `whileLocked`.
  void stop(const std::function<void()>& whileLocked = {});

  // Guards the owner's state that the steps read; the loop's own flags too.
  std::mutex& mutex() { return mutex_; }
  std::condition_variable& condition() { return wake_; }
  // With mutex() held: the worker takes another step.
  void wake();
  // With mutex() held.
  bool stopping() const { return stopping_; }
  // Whether the calling thread is this loop's worker.
  bool isCurrent() const { return std::this_thread::get_id() == workerId_.load(); }
  std::thread::id workerId() const { return workerId_.load(); }
  Clock::time_point now() const { return clock_.now(); }

 private:
  void run(const Step& step, const Finish& finish);

  LoopClock& clock_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  // Set by the worker itself as it starts, so that it reads its own identity without a race.
  std::atomic<std::thread::id> workerId_{};
  std::thread worker_;
};

}  // namespace kolvex
