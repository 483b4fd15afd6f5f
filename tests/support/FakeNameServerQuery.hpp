#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/system/NameServerQuery.hpp"

namespace kolvex::test {

// Answers from a table that the test may change at any time; a host not in it gets nothing.
// Records the thread and the names of every call. Thread-safe.
class FakeNameServerQuery final : public platform::NameServerQuery {
 public:
  void set(const std::string& host, std::vector<std::string> addresses) {
    std::lock_guard lock(mutex_);
    answers_[host] = std::move(addresses);
  }
  // Runs inside every call, before it answers, e.g. to hold it while the test looks around.
  void onCall(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
  }

  std::vector<std::vector<std::string>> addressesOf(
      const std::vector<std::string>& hosts) override {
    std::function<void()> hook;
    {
      std::lock_guard lock(mutex_);
      hook = hook_;
    }
    if (hook) hook();
    std::lock_guard lock(mutex_);
    calls_.push_back({std::this_thread::get_id(), hosts});
    std::vector<std::vector<std::string>> result;
    for (const auto& host : hosts) {
      const auto found = answers_.find(host);
      result.push_back(found == answers_.end() ? std::vector<std::string>{} : found->second);
    }
    called_.notify_all();
    return result;
  }

  struct Call {
    std::thread::id thread;
    std::vector<std::string> hosts;
  };
  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // Waits until `count` calls have been made or `timeout` has passed; whether they were.
  template <class Duration>
  bool waitForCalls(std::size_t count, Duration timeout) {
    std::unique_lock lock(mutex_);
    return called_.wait_for(lock, timeout, [&] { return calls_.size() >= count; });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable called_;
  std::map<std::string, std::vector<std::string>> answers_;
  std::function<void()> hook_;
  std::vector<Call> calls_;
};

}  // namespace kolvex::test
