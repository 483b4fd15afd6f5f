#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/Error.hpp"

namespace kolvex::platform {

enum class FileType { regular, directory, symlink, other };

struct FileAttributes {
  FileType type = FileType::other;
  std::uint32_t mode = 0;  // permission bits with set-user-ID, set-group-ID and sticky
  std::uint32_t owner = 0;
  std::uint32_t group = 0;
};

// File operations the core needs, each a thin wrapper of one system call or a fixed
// sequence of them. Errors are "POSIX" errors naming the path.
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  virtual Result<std::string> readFile(const std::filesystem::path& path) = 0;
  // Whether anything exists at `path`, following symbolic links.
  virtual bool exists(const std::filesystem::path& path) = 0;
  // Attributes of the entry itself (a symbolic link is not followed).
  virtual Result<FileAttributes> attributes(const std::filesystem::path& path) = 0;
  virtual Result<void> createDirectory(const std::filesystem::path& path, std::uint32_t mode) = 0;
  // Creates a new file holding `bytes`; fails if anything, a link included, is at `path`.
  virtual Result<void> writeNewFile(const std::filesystem::path& path, std::string_view bytes) = 0;
  virtual Result<void> setAttributes(const std::filesystem::path& path, std::uint32_t mode,
                                     std::uint32_t owner, std::uint32_t group) = 0;
  virtual Result<void> setMode(const std::filesystem::path& path, std::uint32_t mode) = 0;
  // Forces a file's contents to stable storage. Opens the file for reading only, so it works on
  // a file that has already been given a read-only mode or another owner.
  virtual Result<void> syncFile(const std::filesystem::path& path) = 0;
  // Forces a directory's entries to stable storage, making a rename or removal in it durable.
  virtual Result<void> syncDirectory(const std::filesystem::path& path) = 0;
  virtual Result<void> rename(const std::filesystem::path& from,
                              const std::filesystem::path& to) = 0;
  virtual Result<void> remove(const std::filesystem::path& path) = 0;
  // Replaces `path` atomically: a temporary file in the same directory, given `mode`, synced,
  // renamed over `path`, then the directory synced, so the new content survives a power cut.
  // A failure of that last sync is the only one that leaves the new content in place.
  virtual Result<void> replaceAtomically(const std::filesystem::path& path, std::string_view bytes,
                                         std::uint32_t mode) = 0;
};

}  // namespace kolvex::platform
