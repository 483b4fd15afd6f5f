#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

namespace kolvex::platform {

// A block of subordinate user IDs, as /etc/subuid gives it to one user.
struct UidRange {
  std::uint32_t first = 0;
  std::uint32_t count = 0;
  bool operator==(const UidRange&) const = default;
};

// Every user ID one user controls: their own, and the subordinate ranges the administrator gave
// them, which they may run processes as through a user namespace of their own (newuidmap) or a
// program made setuid to one of them inside it. The system's users (below 1000) and root are
// never controlled through a range, whatever the file says.
struct ControlledUids {
  std::uint32_t owner = 0;
  std::vector<UidRange> subordinate;

  bool controls(std::uint32_t uid) const;
  // A process is the owner's when its real or effective user ID is controlled, or when its user
  // namespace, or one that encloses it, was created by a controlled user ID. A process of root
  // (both IDs 0) never is.
  bool controlsProcess(std::uint32_t real, std::uint32_t effective,
                       std::span<const std::uint32_t> namespaceOwners) const;
  // Whether the user IDs alone settle it, so that the namespaces need not be read.
  bool settledByIds(std::uint32_t real, std::uint32_t effective) const;

  bool operator==(const ControlledUids&) const = default;
};

// Calls `take` with each well-formed "user:first:count" line of the text of /etc/subuid, in
// order, until it returns false; `user` is the name or the user ID as the line writes it.
// Hostile input: malformed lines, numbers out of range and ranges past the last user ID are
// passed over.
void forEachSubordinateRange(std::string_view text,
                             const std::function<bool(std::string_view user, UidRange)>& take);

// The ranges of the user `name` with ID `uid` in the text of /etc/subuid ("name:first:count" or
// "uid:first:count" lines). Hostile input: malformed lines, numbers out of range and ranges past
// the last user ID are left out; at most 64 ranges are taken.
std::vector<UidRange> parseSubordinateIds(std::string_view text, std::string_view name,
                                          std::uint32_t uid);

}  // namespace kolvex::platform
