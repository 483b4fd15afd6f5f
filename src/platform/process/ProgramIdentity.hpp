#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/process/ControlledUids.hpp"

#include "platform/system/FileIdentity.hpp"

namespace kolvex::platform {

// The programs of a block that may not run for its owner: known by file and by content. A
// size that no identity has rules a file out before any digest is computed.
struct ProgramIdentities {
  std::uint32_t owner = 0;
  // The owner's subordinate user IDs: with `owner`, the IDs whose processes are the owner's.
  std::vector<UidRange> subordinate;
  std::unordered_set<FileKey, FileKeyHash> files;
  std::unordered_set<ContentKey, ContentKeyHash> contents;
  std::unordered_set<std::uint64_t> sizes;
  // Where the files of `files` were found, as the service's mount table names them: the exec
  // gate refuses their owner even the opening of them (a loader started in their place). A path
  // that no longer leads to one of `files` is skipped.
  std::unordered_set<std::string> paths;

  bool empty() const { return files.empty() && contents.empty(); }
  bool operator==(const ProgramIdentities&) const = default;
};

}  // namespace kolvex::platform
