#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/exec/ExecEvents.hpp"

namespace kolvex {

// Turns program-start reports into work on the service queue. Reports that arrive while a
// batch waits join it, so a burst costs one work item; the same process is checked once per
// batch. A batch never holds more than `limit` processes: past that, and whenever reports
// were lost, the batch becomes one full scan, which covers every process at once.
class ExecCheckBatch final : public platform::ExecEventSink {
 public:
  // How work reaches the queue, the check of one process and the full scan. `check` and
  // `scan` run only inside work given to `post`.
  struct Actions {
    std::function<void(std::function<void()>)> post;
    std::function<void(int pid)> check;
    std::function<void()> scan;
  };

  // About the number of processes of a desktop session: beyond it, one scan costs less than
  // checking each process of the batch.
  static constexpr std::size_t kDefaultLimit = 256;

  explicit ExecCheckBatch(Actions actions, std::size_t limit = kDefaultLimit);

  // The reading thread.
  void executed(int pid) override;
  void lost() override;

 private:
  void scheduleLocked();
  void run();

  const Actions actions_;
  const std::size_t limit_;
  std::mutex mutex_;
  std::vector<int> pending_;
  bool scanPending_ = false;
  bool posted_ = false;  // one batch waits on the queue
};

}  // namespace kolvex
