#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <set>

#include "platform/system/FileWatch.hpp"

namespace kolvex {

// Turns reports of changed files into work on the service queue. Reports that arrive while
// one work item waits join it, so a burst of writes costs one look at each file.
class FileChangeBatch final : public platform::FileWatchSink {
 public:
  struct Actions {
    std::function<void(std::function<void()>)> post;
    std::function<void(const std::filesystem::path&)> changed;  // runs inside posted work
  };

  explicit FileChangeBatch(Actions actions) : actions_(std::move(actions)) {}

  // The watch's thread.
  void changed(const std::filesystem::path& path) override;

 private:
  void run();

  const Actions actions_;
  std::mutex mutex_;
  std::set<std::filesystem::path> pending_;
  bool posted_ = false;
};

}  // namespace kolvex
