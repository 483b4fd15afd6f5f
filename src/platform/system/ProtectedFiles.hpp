#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/Error.hpp"

namespace kolvex::platform {

// A file as it was found, with what it takes to put it back as it was.
struct FoundFile {
  std::string bytes;
  std::uint32_t mode = 0644;  // permission bits with set-user-ID, set-group-ID and sticky
  std::uint32_t owner = 0;
  std::uint32_t group = 0;

  bool operator==(const FoundFile&) const = default;
};

// Files in system folders that other programs read as root's word (browser policies). Every
// path is absolute and walked from "/" one folder at a time without following a symbolic link;
// every folder on the way must be owned by root and writable by no one else, unless it is
// sticky (as /tmp is). A folder that fails this is refused with EPERM, a link with ELOOP.
// Errors are "POSIX" errors naming the path. Not thread-safe per call sequence; each call
// stands alone.
class ProtectedFiles {
 public:
  virtual ~ProtectedFiles() = default;

  // The file, or nothing when nothing is at `file`. Fails for a link (ELOOP), anything but a
  // regular file (EINVAL) and a file over `limit` bytes (EFBIG).
  virtual Result<std::optional<FoundFile>> read(const std::filesystem::path& file,
                                                std::size_t limit) = 0;
  // Replaces `file` atomically and durably: a new file beside it, given the mode and owner,
  // synced, renamed over it, the folder synced. A link at `file` is replaced, never followed.
  virtual Result<void> write(const std::filesystem::path& file, std::string_view bytes,
                             std::uint32_t mode, std::uint32_t owner, std::uint32_t group) = 0;
  // Removes the entry at `file` durably; nothing there is success.
  virtual Result<void> remove(const std::filesystem::path& file) = 0;
  // The folders of `directory` that do not exist yet, outermost first; fails when one that does
  // exist is not a safe folder.
  virtual Result<std::vector<std::filesystem::path>> missingDirectories(
      const std::filesystem::path& directory) = 0;
  // Creates one folder, owned by root with exactly `mode`, in an existing safe folder. One that
  // already exists is success when it is itself a safe folder.
  virtual Result<void> createDirectory(const std::filesystem::path& directory,
                                       std::uint32_t mode) = 0;
  // Removes a folder if it is empty; one that is missing or holds anything stays, and is success.
  virtual Result<void> removeEmptyDirectory(const std::filesystem::path& directory) = 0;
};

}  // namespace kolvex::platform
