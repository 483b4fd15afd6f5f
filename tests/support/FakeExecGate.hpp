#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "platform/exec/ExecGate.hpp"

namespace kolvex::test {

// An exec gate that records every snapshot it is given and reports the state the test sets.
// Thread-safe.
class FakeExecGate final : public platform::ExecGate {
 public:
  void enforce(std::shared_ptr<const platform::ProgramIdentities> identities) override {
    std::lock_guard lock(mutex_);
    snapshots_.push_back(std::move(identities));
  }
  platform::ExecDenialState state() const override {
    std::lock_guard lock(mutex_);
    return state_;
  }

  void setState(platform::ExecDenialState state) {
    std::lock_guard lock(mutex_);
    state_ = state;
  }
  std::vector<std::shared_ptr<const platform::ProgramIdentities>> snapshots() const {
    std::lock_guard lock(mutex_);
    return snapshots_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<const platform::ProgramIdentities>> snapshots_;
  platform::ExecDenialState state_ = platform::ExecDenialState::notInForce;
};

}  // namespace kolvex::test
