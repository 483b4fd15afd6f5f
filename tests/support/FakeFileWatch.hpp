#pragma once

#include <filesystem>
#include <mutex>
#include <set>

#include "platform/system/FileWatch.hpp"

namespace kolvex::test {

// A file watch driven by the test: it records what is watched and hands what the test reports
// to the sink, on the test's thread, for watched paths only. Thread-safe.
class FakeFileWatch final : public platform::FileWatch {
 public:
  void setSink(platform::FileWatchSink* sink) override {
    std::lock_guard lock(mutex_);
    sink_ = sink;
  }
  Result<void> watch(const std::filesystem::path& path) override {
    std::lock_guard lock(mutex_);
    if (refused_.contains(path)) return fail(Error{"POSIX", 28, "watch refused"});
    watched_.insert(path);
    return {};
  }
  void unwatch(const std::filesystem::path& path) override {
    std::lock_guard lock(mutex_);
    watched_.erase(path);
  }

  void refuse(const std::filesystem::path& path) {
    std::lock_guard lock(mutex_);
    refused_.insert(path);
  }
  void report(const std::filesystem::path& path) {
    std::lock_guard lock(mutex_);
    if (sink_ != nullptr && watched_.contains(path)) sink_->changed(path);
  }
  std::set<std::filesystem::path> watched() const {
    std::lock_guard lock(mutex_);
    return watched_;
  }

 private:
  mutable std::mutex mutex_;
  platform::FileWatchSink* sink_ = nullptr;
  std::set<std::filesystem::path> watched_;
  std::set<std::filesystem::path> refused_;
};

}  // namespace kolvex::test
