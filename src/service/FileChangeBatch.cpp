#include "service/FileChangeBatch.hpp"

#include <utility>

namespace kolvex {

void FileChangeBatch::changed(const std::filesystem::path& path) {
  std::lock_guard lock(mutex_);
  pending_.insert(path);
  if (posted_) return;
  posted_ = true;
  actions_.post([this] { run(); });
}

void FileChangeBatch::run() {
  std::set<std::filesystem::path> paths;
  {
    std::lock_guard lock(mutex_);
    paths = std::exchange(pending_, {});
    posted_ = false;
  }
  for (const auto& path : paths) actions_.changed(path);
}

}  // namespace kolvex
