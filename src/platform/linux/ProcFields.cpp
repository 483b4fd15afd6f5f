#include "platform/linux/ProcFields.hpp"

#include <charconv>

namespace kolvex::platform::procfs {
namespace {

// An unsigned decimal at the start of `text`; `rest` receives what follows it.
template <class T>
std::optional<T> leadingNumber(std::string_view text, std::string_view& rest) {
  T value{};
  const auto [next, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // An overflowing number fails like a missing one, and `rest` is then left as it was. `text` is a
  // copy of the view, so callers may pass the same variable as source and as `rest`.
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
  // "\nUid:\t1000\t0" gives real 1000 and effective 0. Line breaks are not blanks here, so a line
  // cut short fails instead of borrowing a number from the next one.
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
  // Each pass drops one field but keeps the space before the next. After 19 passes, fields 3 to 21
  // are gone and `rest` starts with the space before field 22.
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
  // The number must fill its field: "123x" is refused, not read as 123.
  if (!ticks || (!after.empty() && after.front() != ' ' && after.front() != '\n')) {
    return std::nullopt;
  }
  return ticks;
}

StartTime startTimeFromTicks(std::uint64_t ticks, std::uint64_t ticksPerSecond) {
  if (ticksPerSecond == 0) return {};
  constexpr std::uint64_t kMicrosecondsPerSecond = 1'000'000;
  // Taking the remainder before scaling keeps the product small and the microseconds below one
  // million. At 100 ticks per second, 12345 ticks become 123 seconds and 45 * 1000000 / 100 =
  // 450000 microseconds.
  return StartTime{
      .seconds = ticks / ticksPerSecond,
      .microseconds = ticks % ticksPerSecond * kMicrosecondsPerSecond / ticksPerSecond};
}

}  // namespace kolvex::platform::procfs
