#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// Readers of the /proc text formats, kept apart from the file reading so they can be tested
// on plain strings.
namespace kolvex::platform::procfs {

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

StartTime startTimeFromTicks(std::uint64_t ticks, std::uint64_t ticksPerSecond);

}  // namespace kolvex::platform::procfs
