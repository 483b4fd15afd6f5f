#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/process/ControlledUids.hpp"

namespace kolvex::platform {

// One file, wherever it is linked or however it was reached: a copy is another file, a rename
// or a moved folder is the same one.
struct FileKey {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileKey&) const = default;
};

// One version of a file's content. A digest computed for a version stays true until one of
// these changes, so it is cached under the whole version.
struct FileVersion {
  FileKey file;
  std::uint64_t size = 0;
  std::int64_t modifiedNanoseconds = 0;
  std::int64_t changedNanoseconds = 0;
  bool operator==(const FileVersion&) const = default;
};

// What a program holds, whatever file it is in: a copy carries it, an edited file does not.
using ContentDigest = std::array<std::uint8_t, 16>;

struct ContentKey {
  std::uint64_t size = 0;
  ContentDigest digest{};
  bool operator==(const ContentKey&) const = default;
};

struct FileKeyHash {
  std::size_t operator()(const FileKey& key) const {
    return std::hash<std::uint64_t>{}(key.device * 0x9E3779B97F4A7C15ULL ^ key.inode);
  }
};

struct FileVersionHash {
  std::size_t operator()(const FileVersion& version) const {
    std::size_t hash = FileKeyHash{}(version.file);
    for (std::uint64_t part : {version.size, std::uint64_t(version.modifiedNanoseconds),
                               std::uint64_t(version.changedNanoseconds)}) {
      hash = hash * 31 + std::hash<std::uint64_t>{}(part);
    }
    return hash;
  }
};

struct ContentKeyHash {
  std::size_t operator()(const ContentKey& key) const {
    const std::string_view bytes(reinterpret_cast<const char*>(key.digest.data()),
                                 key.digest.size());
    return std::hash<std::string_view>{}(bytes) ^ std::hash<std::uint64_t>{}(key.size);
  }
};

// The programs of a block that may not run for its owner: known by file and by content. A
// size that no identity has rules a file out before any digest is computed.
struct ProgramIdentities {
  std::uint32_t owner = 0;
  // The owner's subordinate user IDs: with `owner`, the IDs whose processes are the owner's.
  std::vector<UidRange> subordinate;
  std::unordered_set<FileKey, FileKeyHash> files;
  std::unordered_set<ContentKey, ContentKeyHash> contents;
  std::unordered_set<std::uint64_t> sizes;

  bool empty() const { return files.empty() && contents.empty(); }
  bool operator==(const ProgramIdentities&) const = default;
};

}  // namespace kolvex::platform
