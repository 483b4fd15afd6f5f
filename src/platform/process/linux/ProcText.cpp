#include "platform/process/linux/ProcText.hpp"

#include <sys/sysmacros.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <string>

#include "platform/process/SnapName.hpp"

namespace kolvex::platform::proctext {
namespace {

// An unsigned decimal at the start of `text`; `rest` receives what follows it.
template <class T>
std::optional<T> leadingNumber(std::string_view text, std::string_view& rest) {
  T value{};
  const auto [next, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || next == text.data()) return std::nullopt;
  rest = text.substr(static_cast<std::size_t>(next - text.data()));
  return value;
}

std::string_view skipBlanks(std::string_view text) {
  const auto start = text.find_first_not_of(" \t");
  return start == std::string_view::npos ? std::string_view() : text.substr(start);
}

}  // namespace

std::optional<StatusUids> parseStatusUids(std::string_view status) {
  // "Name:" comes first and the kernel escapes line breaks in it, so the line can be found
  // by its start without being fooled by a process name.
  constexpr std::string_view kKey = "\nUid:";
  const auto at = status.find(kKey);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = status.substr(at + kKey.size());
  const auto real = leadingNumber<std::uint32_t>(skipBlanks(rest), rest);
  if (!real) return std::nullopt;
  const auto effective = leadingNumber<std::uint32_t>(skipBlanks(rest), rest);
  if (!effective) return std::nullopt;
  return StatusUids{.real = *real, .effective = *effective};
}

std::optional<std::uint64_t> parseStartTicks(std::string_view stat) {
  // The command name (field 2) is in parentheses and may itself hold spaces and ")"; every
  // later field is numeric or a single letter, so counting starts after the last ")".
  const auto close = stat.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view rest = stat.substr(close + 1);
  constexpr int kFirstField = 3;
  constexpr int kStartTimeField = 22;
  for (int field = kFirstField; field < kStartTimeField; ++field) {
    if (rest.empty() || rest.front() != ' ') return std::nullopt;
    const auto end = rest.find(' ', 1);
    if (end == std::string_view::npos) return std::nullopt;
    rest = rest.substr(end);
  }
  if (rest.empty() || rest.front() != ' ') return std::nullopt;
  rest.remove_prefix(1);
  std::string_view after;
  const auto ticks = leadingNumber<std::uint64_t>(rest, after);
  if (!ticks || (!after.empty() && after.front() != ' ' && after.front() != '\n')) {
    return std::nullopt;
  }
  return ticks;
}

std::optional<int> parseParentProcessId(std::string_view stat) {
  const auto close = stat.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  // ") S 1234 ...": the state letter, then the parent.
  std::string_view rest = stat.substr(close + 1);
  if (rest.size() < 4 || rest[0] != ' ' || rest[2] != ' ') return std::nullopt;
  return leadingNumber<int>(rest.substr(3), rest);
}

namespace {

struct Mapping {
  std::string_view range;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

// Calls `each` with every executable mapping of a file in a /proc/<pid>/maps text, in address
// order, until it answers true.
template <class Each>
void forEachExecutableMapping(std::string_view maps, Each each) {
  while (!maps.empty()) {
    const auto end = maps.find('\n');
    const std::string_view line = maps.substr(0, end);
    maps = end == std::string_view::npos ? std::string_view() : maps.substr(end + 1);
    // "<start>-<end> <perms> <offset> <major>:<minor> <inode> <path>"
    const auto range = line.substr(0, line.find(' '));
    std::string_view rest = skipBlanks(line.substr(range.size()));
    if (rest.size() < 4 || rest[2] != 'x') continue;
    rest = skipBlanks(rest.substr(rest.find(' ') + 1));  // offset
    rest = skipBlanks(rest.substr(rest.find(' ') + 1));
    unsigned major = 0;
    unsigned minor = 0;
    auto parsed = std::from_chars(rest.data(), rest.data() + rest.size(), major, 16);
    if (parsed.ec != std::errc() || parsed.ptr == rest.data() + rest.size() || *parsed.ptr != ':')
      continue;
    const char* minorStart = parsed.ptr + 1;
    parsed = std::from_chars(minorStart, rest.data() + rest.size(), minor, 16);
    if (parsed.ec != std::errc()) continue;
    rest = skipBlanks(rest.substr(static_cast<std::size_t>(parsed.ptr - rest.data())));
    std::string_view path;
    const auto inode = leadingNumber<std::uint64_t>(rest, path);
    if (!inode || *inode == 0 || !skipBlanks(path).starts_with('/')) continue;
    if (each(Mapping{.range = range, .device = ::makedev(major, minor), .inode = *inode})) return;
  }
}

}  // namespace

std::optional<std::string_view> lastExecutableMapping(std::string_view maps,
                                                      std::uint64_t skipDevice,
                                                      std::uint64_t skipInode) {
  std::optional<std::string_view> found;
  forEachExecutableMapping(maps, [&](const Mapping& mapping) {
    if (mapping.device != skipDevice || mapping.inode != skipInode) found = mapping.range;
    return false;
  });
  return found;
}

std::vector<std::string_view> executableMappings(std::string_view maps, std::uint64_t skipDevice,
                                                 std::uint64_t skipInode) {
  std::vector<std::string_view> found;
  forEachExecutableMapping(maps, [&](const Mapping& mapping) {
    if (mapping.device != skipDevice || mapping.inode != skipInode) found.push_back(mapping.range);
    return false;
  });
  return found;
}

std::optional<std::string_view> executableMappingOf(std::string_view maps, std::uint64_t device,
                                                    std::uint64_t inode) {
  std::optional<std::string_view> found;
  forEachExecutableMapping(maps, [&](const Mapping& mapping) {
    if (mapping.device == device && mapping.inode == inode) found = mapping.range;
    return found.has_value();
  });
  return found;
}

std::optional<std::string> mapFilesName(std::string_view range) {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  const char* const last = range.data() + range.size();
  auto parsed = std::from_chars(range.data(), last, start, 16);
  if (parsed.ec != std::errc() || parsed.ptr == last || *parsed.ptr != '-') return std::nullopt;
  parsed = std::from_chars(parsed.ptr + 1, last, end, 16);
  if (parsed.ec != std::errc() || parsed.ptr != last) return std::nullopt;
  std::array<char, 40> text{};
  const auto startEnd = std::to_chars(text.data(), text.data() + 20, start, 16).ptr;
  *startEnd = '-';
  const auto endEnd = std::to_chars(startEnd + 1, text.data() + text.size(), end, 16).ptr;
  return std::string(text.data(), endEnd);
}

std::optional<std::uint32_t> fuseMounterOf(std::string_view mountinfo, std::uint64_t mountId) {
  while (!mountinfo.empty()) {
    const auto end = mountinfo.find('\n');
    const std::string_view line = mountinfo.substr(0, end);
    mountinfo = end == std::string_view::npos ? std::string_view() : mountinfo.substr(end + 1);
    // "<id> <parent> <major:minor> <root> <point> <options> [optional...] - <type> <source>
    // <super options>"; the paths escape blanks, so the fields split at blanks.
    std::string_view rest;
    const auto id = leadingNumber<std::uint64_t>(line, rest);
    if (!id || *id != mountId) continue;
    const auto dash = line.find(" - ");
    if (dash == std::string_view::npos) return std::nullopt;
    std::string_view tail = line.substr(dash + 3);
    const std::string_view type = tail.substr(0, tail.find(' '));
    if (type != "fuse" && !type.starts_with("fuse.")) return std::nullopt;
    tail = tail.substr(std::min(tail.size(), type.size() + 1));
    tail = tail.substr(std::min(tail.size(), tail.find(' ') + 1));  // the source
    constexpr std::string_view kKey = "user_id=";
    for (std::size_t at = 0; at <= tail.size();) {
      const auto comma = std::min(tail.find(',', at), tail.size());
      const std::string_view option = tail.substr(at, comma - at);
      if (option.starts_with(kKey)) {
        std::string_view after;
        const auto uid = leadingNumber<std::uint32_t>(option.substr(kKey.size()), after);
        if (!uid || !after.empty()) return std::nullopt;
        return uid;
      }
      at = comma + 1;
    }
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<int> descriptorNamedBy(std::string_view path, int pid) {
  if (path == "/dev/stdin") return 0;
  const std::string own = "/proc/" + std::to_string(pid) + "/fd/";
  for (const std::string_view prefix :
       {std::string_view("/dev/fd/"), std::string_view("/proc/self/fd/"),
        std::string_view("/proc/thread-self/fd/"), std::string_view(own)}) {
    if (!path.starts_with(prefix)) continue;
    std::string_view rest;
    const auto fd = leadingNumber<std::uint32_t>(path.substr(prefix.size()), rest);
    if (!fd || !rest.empty() || *fd > std::numeric_limits<int>::max()) return std::nullopt;
    return static_cast<int>(*fd);
  }
  return std::nullopt;
}

std::optional<std::string_view> snapOfLabel(std::string_view label) {
  return snapNameIn(label, "snap.", '.');
}

StartTime startTimeFromTicks(std::uint64_t ticks, std::uint64_t ticksPerSecond) {
  if (ticksPerSecond == 0) return {};
  constexpr std::uint64_t kMicrosecondsPerSecond = 1'000'000;
  return StartTime{
      .seconds = ticks / ticksPerSecond,
      .microseconds = ticks % ticksPerSecond * kMicrosecondsPerSecond / ticksPerSecond};
}

}  // namespace kolvex::platform::proctext
