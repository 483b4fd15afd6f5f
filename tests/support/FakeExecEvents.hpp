#pragma once

#include <mutex>
#include <vector>

#include "platform/exec/ExecEvents.hpp"

namespace kolvex::test {

// An exec event source driven by the test: it records the subscription and hands whatever the
// test emits to the sink, on the test's thread. Thread-safe.
class FakeExecEvents final : public platform::ExecEventSource {
 public:
  void setSink(platform::ExecEventSink* sink) override {
    std::lock_guard lock(mutex_);
    sink_ = sink;
  }
  void subscribe() override {
    std::lock_guard lock(mutex_);
    changes_.push_back(true);
  }
  void unsubscribe() override {
    std::lock_guard lock(mutex_);
    changes_.push_back(false);
  }

  bool delivering() const override {
    std::lock_guard lock(mutex_);
    return subscribed() && !stopped_;
  }

  // Reports reach the sink only while subscribed, as the kernel's do.
  void emit(int pid) {
    std::lock_guard lock(mutex_);
    if (sink_ != nullptr && subscribed() && !stopped_) sink_->executed(pid);
  }
  void emitIdsChanged(int pid) {
    std::lock_guard lock(mutex_);
    if (sink_ != nullptr && subscribed()) sink_->idsChanged(pid);
  }
  // Reading ends for good, as after a read error: a loss, then nothing more.
  void stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    if (sink_ != nullptr && subscribed()) sink_->lost();
  }
  void lose() {
    std::lock_guard lock(mutex_);
    if (sink_ != nullptr && subscribed()) sink_->lost();
  }

  // Every subscribe (true) and unsubscribe (false), in order.
  std::vector<bool> changes() const {
    std::lock_guard lock(mutex_);
    return changes_;
  }

 private:
  bool subscribed() const { return !changes_.empty() && changes_.back(); }

  mutable std::mutex mutex_;
  platform::ExecEventSink* sink_ = nullptr;
  std::vector<bool> changes_;
  bool stopped_ = false;
};

}  // namespace kolvex::test
