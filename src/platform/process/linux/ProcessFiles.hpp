#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process/OpenedFile.hpp"
#include "platform/process/ProcessTable.hpp"
#include "platform/process/ProgramIdentity.hpp"
#include "platform/system/RegularFile.hpp"

// The files a process runs and reads, reached through its own /proc entries (descriptors bound
// to the process) rather than through paths, which its owner may have moved. Every function
// takes a descriptor of /proc.
namespace kolvex::platform::processfiles {

// The files of the dynamic loaders of this machine: a process whose program is one of them
// runs the program the loader loaded.
std::vector<FileKey> dynamicLoaders();

// The entry below /proc that opens the program of `pid`: "<pid>/exe", a live thread's when the
// main thread has exited, or for a loader, the mapping of the program it loaded.
std::optional<std::string> programEntry(int proc, int pid, const std::vector<FileKey>& loaders);

std::optional<FileVersion> versionAt(int proc, const std::string& entry);
// The regular file at `entry`, opened for reading; never a FIFO or a device.
std::optional<OpenedFile> openAt(int proc, const std::string& entry);
// The regular file at an absolute `path`, links followed; never a FIFO or a device, and never
// looked up inside a user's FUSE mount (see resolveOwn).
std::optional<OpenedFile> openRegular(const std::string& path);

// An absolute `path` as the service itself finds it, every link resolved (what
// std::filesystem::canonical answers), but looked up one component at a time and never inside a
// FUSE mount that a user runs: such a lookup would be a request to the user's server, which may
// never answer. Only the mount table and the kernel's own data of each mount are asked.
struct OwnPath {
  // Nothing when the path leads nowhere, or into a user's FUSE mount.
  std::optional<std::string> resolved;
  // The user who runs the FUSE mount the lookup stopped at.
  std::optional<std::uint32_t> fuseMounter;
  // What the resolved path named when it was found, links not followed (it is no link): the
  // same file, not one a later lookup of the path may find.
  struct stat status {};
};
OwnPath resolveOwn(const std::string& path);
// The bytes and owner of the regular file at an absolute `path` of at most `limit` bytes: its
// folder found as resolveOwn finds it, its last component no link and no user's FUSE mount, the
// very file found then opened without blocking. Nothing otherwise, or when it grew past `limit`.
std::optional<RegularFile> readOwnRegular(const std::string& path, std::size_t limit);
// The same file opened for its content; unreadable() when its owner's lease stands in the way.
std::optional<OpenedFile> openOwnRegularNoFollow(const std::string& path);

// `path` resolved as process `pid` would: in its root, a relative path against its working
// folder. Only a regular file.
std::optional<OpenedFile> openInProcess(int proc, int pid, std::string_view path);
// When openInProcess finds nothing because `path` leads into a FUSE mount that a user runs, that
// user's ID.
std::optional<std::uint32_t> userFuseMounterInProcess(int proc, int pid, std::string_view path);
// The same for the process's standard input.
std::optional<std::uint32_t> inputUserFuseMounter(int proc, int pid);

// What the process reads as its standard input, when that is a regular file.
std::optional<OpenedFile> openInput(int proc, int pid);

// The Flatpak of "/.flatpak-info" in the process's root: no link followed, a regular file of at
// most a few KiB, its owner's word taken for nothing but the name.
std::optional<std::string> flatpakOf(int proc, int pid);
std::optional<std::string> snapOf(int proc, int pid);

}  // namespace kolvex::platform::processfiles
