#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

// Readers of the /proc text formats, kept apart from the file reading so they can be tested
// on plain strings.
namespace kolvex::platform::proctext {

struct StatusUids {
  std::uint32_t real = 0;
  std::uint32_t effective = 0;
};

// The real and effective user IDs from the "Uid:" line of /proc/<pid>/status.
std::optional<StatusUids> parseStatusUids(std::string_view status);

// Field 22 (starttime, clock ticks since boot) of /proc/<pid>/stat.
std::optional<std::uint64_t> parseStartTicks(std::string_view stat);

struct StartTime {
  std::uint64_t seconds = 0;
  std::uint64_t microseconds = 0;
};

// Field 4 (ppid) of /proc/<pid>/stat.
std::optional<int> parseParentProcessId(std::string_view stat);

// The "<start>-<end>" of the last executable file mapping in a /proc/<pid>/maps text whose
// file is not (device, inode) `skip`: for a program run through the dynamic loader, the
// program it loaded (mapped before its libraries, so at the highest address).
std::optional<std::string_view> lastExecutableMapping(std::string_view maps,
                                                      std::uint64_t skipDevice,
                                                      std::uint64_t skipInode);

// The "<start>-<end>" of every executable mapping of a file other than (device, inode) `skip`,
// in address order.
std::vector<std::string_view> executableMappings(std::string_view maps, std::uint64_t skipDevice,
                                                 std::uint64_t skipInode);

// The "<start>-<end>" of the first executable mapping of the file (device, inode): for a
// program run through the dynamic loader, the program the loader was told to load.
std::optional<std::string_view> executableMappingOf(std::string_view maps, std::uint64_t device,
                                                    std::uint64_t inode);

// The name in /proc/<pid>/map_files of the mapping at "<start>-<end>" as maps writes it: the
// same numbers without the zeros that maps pads them with (a program mapped at a fixed low
// address, as one built without position independence is).
std::optional<std::string> mapFilesName(std::string_view range);

// The "user_id=" of mount `mountId` in a /proc/<pid>/mountinfo text, when that mount is a FUSE
// file system: the user who mounted it. Nothing for any other mount or a line that does not
// parse.
std::optional<std::uint32_t> fuseMounterOf(std::string_view mountinfo, std::uint64_t mountId);

// The descriptor of process `pid` that `path` opens when the process itself opens it:
// "/dev/fd/N", "/proc/self/fd/N", "/proc/thread-self/fd/N", "/proc/<pid>/fd/N", "/dev/stdin".
// Nothing for any other path; the service must not resolve those through its own /proc.
std::optional<int> descriptorNamedBy(std::string_view path, int pid);

// The snap of an AppArmor label "snap.NAME.<app> (mode)"; nothing for any other label.
std::optional<std::string_view> snapOfLabel(std::string_view label);

StartTime startTimeFromTicks(std::uint64_t ticks, std::uint64_t ticksPerSecond);

}  // namespace kolvex::platform::proctext
