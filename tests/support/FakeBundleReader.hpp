#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "platform/apps/BundleReader.hpp"

namespace kolvex::test {

// Bundles and files described in memory, by path. `resolve` normalises the path and follows
// the links added with addLink; `open` is counted per directory. Thread-safe.
class FakeBundleReader final : public platform::BundleReader {
 public:
  using Path = std::filesystem::path;

  // A bundle at `directory`; its main executable, when it has one, is an executable file.
  void addBundle(const Path& directory, std::optional<std::string> identifier,
                 std::optional<Path> executable = std::nullopt) {
    std::lock_guard lock(mutex_);
    if (executable) executables_.insert(*executable);
    bundles_[directory] =
        platform::Bundle{std::move(identifier), std::move(executable), std::nullopt};
  }
  // A bundle with the executable "Contents/MacOS/<name>" inside it.
  void addApp(const Path& directory, std::string identifier, const std::string& name = "App") {
    addBundle(directory, std::move(identifier), directory / "Contents" / "MacOS" / name);
  }
  // The bundle at `directory` is uninstalled.
  void remove(const Path& directory) {
    std::lock_guard lock(mutex_);
    bundles_.erase(directory);
  }
  void addExecutable(const Path& file) {
    std::lock_guard lock(mutex_);
    executables_.insert(file);
  }
  // `from` is a symbolic link to the absolute path `to`.
  void addLink(const Path& from, const Path& to) {
    std::lock_guard lock(mutex_);
    links_[from.lexically_normal()] = to.lexically_normal();
  }

  // How often the bundle at `directory` was opened.
  int opens(const Path& directory) const {
    std::lock_guard lock(mutex_);
    const auto found = opens_.find(directory);
    return found == opens_.end() ? 0 : found->second;
  }
  int totalOpens() const {
    std::lock_guard lock(mutex_);
    int total = 0;
    for (const auto& [directory, count] : opens_) total += count;
    return total;
  }

  std::optional<platform::Bundle> open(const Path& directory) const override {
    std::lock_guard lock(mutex_);
    ++opens_[directory];
    const auto found = bundles_.find(directory);
    if (found == bundles_.end()) return std::nullopt;
    return found->second;
  }
  Path resolve(const Path& path) const override {
    std::lock_guard lock(mutex_);
    Path current = path.lexically_normal();
    // Replaces the longest linked prefix until none is left; a bound stops link cycles.
    for (int round = 0; round < 40; ++round) {
      Path prefix;
      std::optional<Path> replaced;
      for (auto part = current.begin(); part != current.end(); ++part) {
        prefix /= *part;
        if (const auto link = links_.find(prefix); link != links_.end()) {
          Path rest;
          for (auto tail = std::next(part); tail != current.end(); ++tail) rest /= *tail;
          replaced = rest.empty() ? link->second : (link->second / rest).lexically_normal();
        }
      }
      if (!replaced) break;
      current = *replaced;
    }
    return current;
  }
  bool isExecutableFile(const Path& path) const override {
    std::lock_guard lock(mutex_);
    return executables_.contains(path);
  }

 private:
  mutable std::mutex mutex_;
  std::map<Path, platform::Bundle> bundles_;
  std::set<Path> executables_;
  std::map<Path, Path> links_;
  mutable std::map<Path, int> opens_;
};

}  // namespace kolvex::test
