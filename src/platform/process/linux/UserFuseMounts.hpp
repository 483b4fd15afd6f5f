#pragma once

#include <cstdint>
#include <optional>
#include <string>

// FUSE mounts that users run. Their server sees every request root makes and may never answer
// it, so the service asks such a mount nothing at all: it finds out whether a file lies on one
// from the file's mount alone, without a request to the server (a statx for the mount ID, which
// the FUSE file system answers from the kernel's own data), and the mount table.
namespace kolvex::platform::processfiles {

// The user ID that runs the FUSE mount (its "user_id=", other than root's) that `entry` below
// /proc leads to ("<pid>/exe", "<pid>/map_files/...", "<pid>/task/<tid>/cwd"), as the mount
// table of that process shows it;
// nothing for any other file system, root's FUSE mounts included, or when it cannot be told.
// Results are kept per mount.
std::optional<std::uint32_t> userFuseMounter(int proc, const std::string& entry);
// The same for the file open at `fd` (an O_PATH descriptor too, a link not followed), as the
// mount table of process `pid` shows its mount.
std::optional<std::uint32_t> userFuseMounterOf(int fd, int proc, int pid);

}  // namespace kolvex::platform::processfiles
