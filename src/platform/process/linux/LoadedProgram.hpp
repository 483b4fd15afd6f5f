#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>

// The program that a dynamic loader, run as a program itself, loaded: the mapping of the file
// its command line names. Libraries mapped after it can lie above or below it (a legacy
// address layout, `setarch -L`, puts them above), so where it lies decides nothing.
namespace kolvex::platform::processfiles {

// The entry below /proc that opens the loaded program of process `pid`, whose "exe" at
// `loaderEntry` is the loader with `loader` as its status: "<pid>/map_files/<range>", or the
// loader's own entry while no program is mapped.
std::optional<std::string> loadedProgramEntry(int proc, int pid, const std::string& loaderEntry,
                                              const struct stat& loader);

// When the file at `entry` below /proc cannot be opened by the service because it lies on a FUSE
// mount that admits no one but its mounter, that mounter's user ID (from the mount table of
// process `pid`).
std::optional<std::uint32_t> unreadableFuseMounter(int proc, int pid, const std::string& entry);

}  // namespace kolvex::platform::processfiles
