#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/system/linux/FileVersionOf.hpp"

namespace kolvex {

// Whose share of the transport a peer's connections and requests count against: the person
// behind a user ID, not the ID. A user may run processes as any of the subordinate user IDs
// the administrator gave them (/etc/subuid: 65,536 with the defaults) and in user namespaces
// of their own; counted by ID, each would bring a budget of its own.
//
// I/O thread only.
class PeerPersons {
 public:
  explicit PeerPersons(std::filesystem::path subordinateIds = "/etc/subuid");

  // The user that `uid` belongs to: the user whose subordinate range holds it, or `uid` itself.
  // For a peer `pid` in a user namespace, the person of the user ID that created the outermost
  // namespace below the service's own, when that is not root.
  std::uint32_t personOf(std::uint32_t uid, pid_t pid);

  // One range of /etc/subuid with its user's ID.
  struct Range {
    std::uint32_t first = 0;
    std::uint32_t count = 0;
    std::uint32_t person = 0;
    bool operator==(const Range&) const = default;
  };
  // Every range of the text of /etc/subuid ("name:first:count" or "uid:first:count"), the names
  // turned into IDs by `idOf` (nothing for an unknown name); malformed lines are left out, at most
  // 4,096 ranges are taken.
  using IdOf = std::function<std::optional<std::uint32_t>(std::string_view name)>;
  static std::vector<Range> parse(std::string_view text, const IdOf& idOf);

 private:
  std::uint32_t personOfId(std::uint32_t uid);
  void refresh();

  std::filesystem::path path_;
  std::optional<platform::FileVersion> read_;  // of the file the ranges come from
  std::vector<Range> ranges_;
};

}  // namespace kolvex
