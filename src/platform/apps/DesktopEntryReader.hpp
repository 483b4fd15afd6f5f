#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process/OpenedFile.hpp"

namespace kolvex::platform {

// What a desktop entry file says, as the desktop's own library reads it.
struct DesktopEntry {
  std::string desktopId;  // from the file's place below its applications directory
  std::string name;
  bool hidden = false;                          // Hidden=true
  std::vector<std::string> exec;                // Exec split into words, field codes left out
  std::optional<std::string> flatpakId;         // X-Flatpak
  std::optional<std::string> snapName;          // X-SnapInstanceName
  std::optional<std::string> workingDirectory;  // Path: where a relative script is found
};

// A program in one of the system's folders of programs, as found there.
struct SystemProgram {
  std::filesystem::path path;
  FileVersion version;
};

// Desktop entries and the programs they name, read as root on behalf of one user. Every file
// a user can write is hostile input here.
class DesktopEntryReader {
 public:
  virtual ~DesktopEntryReader() = default;
  // Where `user`'s entries may lie: the system directories, then those in the user's home
  // as the user database gives it (none when the user has no home).
  virtual std::vector<std::filesystem::path> applicationDirectories(std::uint32_t user) const = 0;
  // The entry at `path`, or nothing unless its resolved path lies in one of `user`'s
  // directories, it is a regular file of at most 1 MiB owned by root or `user`, and it is an
  // application whose TryExec, if any, is installed.
  virtual std::optional<DesktopEntry> read(const std::filesystem::path& path,
                                           std::uint32_t user) const = 0;
  // `word` as a program, as `user`'s desktop finds it: an absolute path, or found on the
  // user's search path (the folders of programs in the user's home that a login adds, then the
  // system's, games included); links resolved. Nothing unless it is an executable file. User 0
  // searches the system's folders alone.
  virtual std::optional<std::filesystem::path> findProgram(std::string_view word,
                                                           std::uint32_t user) const = 0;
  // When findProgram finds nothing for `word` because the program it would find lies on a FUSE
  // mount that a user runs, which is never looked into, that user's ID.
  virtual std::optional<std::uint32_t> programFuseMounter(std::string_view /*word*/,
                                                          std::uint32_t /*user*/) const {
    return std::nullopt;
  }
  // `path` with links resolved, when that is a regular file.
  virtual std::optional<std::filesystem::path> regularFile(
      const std::filesystem::path& path) const = 0;
  // A regular file that begins with "#!".
  virtual bool isScript(const std::filesystem::path& path) const = 0;
  // The regular file at `path`, links followed, opened for its content.
  virtual std::optional<OpenedFile> open(const std::filesystem::path& /*path*/) const {
    return std::nullopt;
  }
  // Every entry `user` can see, as `read` gives them, up to a bound that no real desktop
  // reaches: what tells an application's own program from one that other entries share.
  virtual std::vector<DesktopEntry> catalogue(std::uint32_t /*user*/) const { return {}; }
  // The programs of the system's search path (user 0's): regular executable files, links
  // followed, up to a bound far above a real system's. What an application's copy of a system
  // program is told apart by.
  virtual std::vector<SystemProgram> systemPrograms() const { return {}; }
  // `user`'s home as the user database gives it, links resolved.
  virtual std::optional<std::filesystem::path> homeOf(std::uint32_t /*user*/) const {
    return std::nullopt;
  }
  // The bytes of a file that `user` wrote: a regular file owned by `user`, reached without a
  // link in its last component, of at most `limit` bytes. Nothing otherwise.
  virtual std::optional<std::string> readOwnedFile(const std::filesystem::path& /*path*/,
                                                   std::uint32_t /*user*/,
                                                   std::size_t /*limit*/) const {
    return std::nullopt;
  }
  // `path` with links resolved, when that is a folder owned by `user`.
  virtual std::optional<std::filesystem::path> ownedFolder(const std::filesystem::path& /*path*/,
                                                           std::uint32_t /*user*/) const {
    return std::nullopt;
  }
  // Installed means deployed: a Flatpak's active deployment with its files and metadata.
  virtual bool isFlatpakInstalled(std::string_view id, std::uint32_t user) const = 0;
  virtual bool isSnapInstalled(std::string_view name) const = 0;
};

}  // namespace kolvex::platform
