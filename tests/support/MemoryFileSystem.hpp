#pragma once

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/system/FileSystem.hpp"

namespace kolvex::test {

// The platform's file interface over files held in memory, as the service sees them when it
// runs as root: what it creates belongs to root (owner and group 0), whoever runs the test, so
// the state store's checks of a private directory pass without root. Errors are "POSIX" errors
// with the errno and the path that the Linux implementation reports. Paths are taken as
// written (absolute, no "." or ".."); no symbolic links. Thread-safe.
class MemoryFileSystem final : public platform::FileSystem {
 public:
  // `directory` and every folder above it, owned by root with mode 0755.
  void addDirectories(const std::filesystem::path& directory) {
    const std::lock_guard lock(mutex_);
    for (std::filesystem::path at = directory; !at.empty(); at = at.parent_path()) {
      nodes_.try_emplace(at, Node{platform::FileType::directory, 0755, 0, 0, {}});
      if (at == at.root_path()) break;
    }
  }

  Result<std::string> readFile(const std::filesystem::path& path) override {
    const std::lock_guard lock(mutex_);
    const Node* node = find(path);
    if (node == nullptr) return fail(error(ENOENT, "open", path));
    if (node->type == platform::FileType::directory) return fail(error(EISDIR, "read", path));
    return node->bytes;
  }
  bool exists(const std::filesystem::path& path) override {
    const std::lock_guard lock(mutex_);
    return find(path) != nullptr;
  }
  Result<platform::FileAttributes> attributes(const std::filesystem::path& path) override {
    const std::lock_guard lock(mutex_);
    const Node* node = find(path);
    if (node == nullptr) return fail(error(ENOENT, "lstat", path));
    return platform::FileAttributes{node->type, node->mode, node->owner, node->group};
  }
  Result<void> createDirectory(const std::filesystem::path& path, std::uint32_t mode) override {
    const std::lock_guard lock(mutex_);
    if (auto parent = parentOf(path, "mkdir"); !parent) return parent;
    if (find(path) != nullptr) return fail(error(EEXIST, "mkdir", path));
    nodes_[path] = Node{platform::FileType::directory, mode, 0, 0, {}};
    return {};
  }
  Result<void> writeNewFile(const std::filesystem::path& path, std::string_view bytes) override {
    const std::lock_guard lock(mutex_);
    return create(path, bytes, 0600);
  }
  Result<void> setAttributes(const std::filesystem::path& path, std::uint32_t mode,
                             std::uint32_t owner, std::uint32_t group) override {
    const std::lock_guard lock(mutex_);
    Node* node = find(path);
    if (node == nullptr) return fail(error(ENOENT, "open", path));
    node->mode = mode;
    node->owner = owner;
    node->group = group;
    return {};
  }
  Result<void> setMode(const std::filesystem::path& path, std::uint32_t mode) override {
    const std::lock_guard lock(mutex_);
    Node* node = find(path);
    if (node == nullptr) return fail(error(ENOENT, "open", path));
    node->mode = mode;
    return {};
  }
  Result<void> syncFile(const std::filesystem::path& path) override {
    const std::lock_guard lock(mutex_);
    if (find(path) == nullptr) return fail(error(ENOENT, "open", path));
    return {};
  }
  Result<void> syncDirectory(const std::filesystem::path& path) override {
    const std::lock_guard lock(mutex_);
    const Node* node = find(path);
    if (node == nullptr) return fail(error(ENOENT, "open", path));
    if (node->type != platform::FileType::directory) return fail(error(ENOTDIR, "open", path));
    return {};
  }
  Result<void> rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
    const std::lock_guard lock(mutex_);
    return move(from, to);
  }
  Result<void> remove(const std::filesystem::path& path) override {
    const std::lock_guard lock(mutex_);
    const auto found = nodes_.find(path);
    if (found == nodes_.end()) return fail(error(ENOENT, "remove", path));
    if (found->second.type == platform::FileType::directory && hasChildren(path)) {
      return fail(error(ENOTEMPTY, "remove", path));
    }
    nodes_.erase(found);
    return {};
  }
  Result<void> replaceAtomically(const std::filesystem::path& path, std::string_view bytes,
                                 std::uint32_t mode) override {
    const std::lock_guard lock(mutex_);
    const auto temporary =
        path.parent_path() / ("." + path.filename().string() + ".tmp-" + std::to_string(next_++));
    if (auto created = create(temporary, bytes, mode); !created) return created;
    return move(temporary, path);
  }

  // For a test's own changes: writes `bytes` at `path` with `mode`, replacing what is there.
  void put(const std::filesystem::path& path, std::string_view bytes, std::uint32_t mode = 0644) {
    const std::lock_guard lock(mutex_);
    nodes_[path] = Node{platform::FileType::regular, mode, 0, 0, std::string(bytes)};
  }

 private:
  struct Node {
    platform::FileType type = platform::FileType::regular;
    std::uint32_t mode = 0;
    std::uint32_t owner = 0;
    std::uint32_t group = 0;
    std::string bytes;
  };

  static Error error(int code, const char* operation, const std::filesystem::path& path) {
    return posixError(code, std::string(operation) + " " + path.string());
  }
  Node* find(const std::filesystem::path& path) {
    const auto found = nodes_.find(path);
    return found == nodes_.end() ? nullptr : &found->second;
  }
  bool hasChildren(const std::filesystem::path& directory) const {
    return std::any_of(nodes_.begin(), nodes_.end(), [&](const auto& entry) {
      return entry.first.parent_path() == directory && entry.first != directory;
    });
  }
  Result<void> parentOf(const std::filesystem::path& path, const char* operation) {
    const Node* parent = find(path.parent_path());
    if (parent == nullptr) return fail(error(ENOENT, operation, path));
    if (parent->type != platform::FileType::directory) return fail(error(ENOTDIR, operation, path));
    return {};
  }
  Result<void> create(const std::filesystem::path& path, std::string_view bytes,
                      std::uint32_t mode) {
    if (auto parent = parentOf(path, "create"); !parent) return parent;
    if (find(path) != nullptr) return fail(error(EEXIST, "create", path));
    nodes_[path] = Node{platform::FileType::regular, mode, 0, 0, std::string(bytes)};
    return {};
  }
  Result<void> move(const std::filesystem::path& from, const std::filesystem::path& to) {
    const auto describe = "rename " + from.string() + " to " + to.string();
    const auto source = nodes_.find(from);
    if (source == nodes_.end()) return fail(posixError(ENOENT, describe));
    if (find(to.parent_path()) == nullptr) return fail(posixError(ENOENT, describe));
    Node moved = std::move(source->second);
    nodes_.erase(source);
    nodes_[to] = std::move(moved);
    return {};
  }

  std::mutex mutex_;
  std::map<std::filesystem::path, Node> nodes_;
  std::uint64_t next_ = 0;
};

}  // namespace kolvex::test
