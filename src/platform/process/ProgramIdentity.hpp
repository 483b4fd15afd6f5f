#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_set>

#include "platform/system/FileIdentity.hpp"

namespace kolvex::platform {

// The programs of a block that may not run for its owner: known by file and by content. A
// size that no identity has rules a file out before any digest is computed.
struct ProgramIdentities {
  std::uint32_t owner = 0;
  std::unordered_set<FileKey, FileKeyHash> files;
  std::unordered_set<ContentKey, ContentKeyHash> contents;
  std::unordered_set<std::uint64_t> sizes;

  bool empty() const { return files.empty() && contents.empty(); }
  bool operator==(const ProgramIdentities&) const = default;
};

}  // namespace kolvex::platform
