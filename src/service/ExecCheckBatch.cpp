/*
 * Reports gather under the mutex as either a list of pids or one scan flag, and the first of a
 * batch posts run(), which takes that state and acts on it with the lock released.
 */
#include "service/ExecCheckBatch.hpp"

#include <algorithm>
#include <utility>

namespace kolvex {

ExecCheckBatch::ExecCheckBatch(Actions actions, std::size_t limit)
    : actions_(std::move(actions)), limit_(limit) {
  pending_.reserve(limit_);
}

void ExecCheckBatch::executed(int pid) {
  std::lock_guard lock(mutex_);
  if (!scanPending_ && std::find(pending_.begin(), pending_.end(), pid) == pending_.end()) {
    if (pending_.size() < limit_) {
      pending_.push_back(pid);
    } else {
      scanPending_ = true;
      pending_.clear();
    }
  }
  scheduleLocked();
}

void ExecCheckBatch::lost() {
  std::lock_guard lock(mutex_);
  scanPending_ = true;
  pending_.clear();
  scheduleLocked();
}

void ExecCheckBatch::scheduleLocked() {
  if (posted_) return;
  posted_ = true;
  // Called with mutex_ held, so post must queue the work: running it inline would lock the same
  // mutex again.
  actions_.post([this] { run(); });
}

// On the queue. Reports that come in while it runs start the next batch.
void ExecCheckBatch::run() {
  std::vector<int> pids;
  bool scan = false;
  {
    std::lock_guard lock(mutex_);
    pids.swap(pending_);
    pending_.reserve(limit_);
    scan = std::exchange(scanPending_, false);
    // Cleared together with the batch, so a report arriving during the checks posts another run.
    posted_ = false;
  }
  if (scan) {
    actions_.scan();
    return;
  }
  for (const int pid : pids) actions_.check(pid);
}

}  // namespace kolvex
