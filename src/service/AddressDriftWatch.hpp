#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/WorkerLoop.hpp"
#include "platform/system/NameServerQuery.hpp"

namespace kolvex {

// The block whose websites are asked again: its identifier, websites and deadline.
struct DriftTarget {
  std::string blockId;
  std::vector<std::string> domains;
  double until = 0;

  bool operator==(const DriftTarget&) const = default;
};

// Asks the name servers for a block's websites once a period, on a thread of its own, so that
// the service queue is never held while name servers take their time; each round's answers go
// to the queue as one work item. Nothing is asked once the block's deadline has passed.
class AddressDriftWatch {
 public:
  // Answers of one round for `target`, per host of `driftHosts(target.domains)`.
  using Merge = std::function<void(const DriftTarget& target,
                                   const std::vector<std::vector<std::string>>& hostAnswers)>;
  struct Options {
    std::shared_ptr<platform::NameServerQuery> query;
    std::function<double()> now;                      // the wall clock the deadline is read against
    std::function<void(std::function<void()>)> post;  // onto the service queue
    Merge merge;                                      // runs only inside work given to `post`
    std::chrono::steady_clock::duration period;
    LoopClock* clock = &LoopClock::steady();  // what the period is measured on
  };

  explicit AddressDriftWatch(Options options);
  // Stops and joins, as `stop` does.
  ~AddressDriftWatch();
  AddressDriftWatch(const AddressDriftWatch&) = delete;
  AddressDriftWatch& operator=(const AddressDriftWatch&) = delete;

  // Any thread. The block to watch from now on, or none. A new block's first round comes one
  // period after this call; the same block again changes nothing.
  void follow(std::optional<DriftTarget> target);
  // Any thread. Waits for a round in progress, then nothing more is asked or posted, whatever
  // `follow` says later.
  void stop();

 private:
  using Clock = std::chrono::steady_clock;
  WorkerLoop::Next step(WorkerLoop::Lock& lock);
  // Runs one round for `target` with the lock released; posts its answers when the target is
  // still the one followed.
  void round(const DriftTarget& target, WorkerLoop::Lock& lock);

  const Options options_;
  // Guarded by loop_.mutex().
  std::optional<DriftTarget> target_;
  Clock::time_point nextRound_;
  std::uint64_t generation_ = 0;  // moves on at every change of target
  WorkerLoop loop_;               // last: its worker starts once everything above exists
};

}  // namespace kolvex
