#pragma once

#include <string>
#include <string_view>
#include <vector>

// Which file systems the exec gate marks, read from a mount table in the form of
// /proc/self/mountinfo; kept apart from the file reading so tests feed plain strings.
namespace kolvex::platform::fanotify {

// One file system to mark, reached through one of its mounts.
struct MarkTarget {
  std::string path;    // the mount point
  std::string device;  // "major:minor" of the file system, the same for all its mounts
  std::string type;
  bool operator==(const MarkTarget&) const = default;
};

// Whether programs on a file system of `type` can be gated without risk: local disks and memory
// only. A FUSE or network file system's server may itself be waiting on an exec, so a gate on
// it could wait on itself; a type not listed is left to the scan.
bool isGateableType(std::string_view type);

// One target per file system that some mount of the table lets programs run from (no
// "noexec"), in table order; lines that do not parse are skipped.
std::vector<MarkTarget> execFileSystems(std::string_view mountTable);

}  // namespace kolvex::platform::fanotify
