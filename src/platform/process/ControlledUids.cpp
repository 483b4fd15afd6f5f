#include "platform/process/ControlledUids.hpp"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>

namespace kolvex::platform {
namespace {

// Debian's policy keeps 0 to 999 for the system's own users.
constexpr std::uint32_t kFirstOrdinaryUid = 1000;
// (uid_t)-1 means "no user" to the kernel.
constexpr std::uint64_t kNoUser = 0xFFFFFFFFULL;
constexpr std::size_t kMaxRanges = 64;

std::optional<std::uint64_t> number(std::string_view text) {
  std::uint64_t value = 0;
  if (text.empty() || text.size() > 10) return std::nullopt;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const auto colon = line.find(':', start);
    parts.push_back(line.substr(start, colon - start));
    if (colon == std::string_view::npos || parts.size() > 3) return parts;
    start = colon + 1;
  }
}

}  // namespace

bool ControlledUids::controls(std::uint32_t uid) const {
  if (owner == 0) return false;
  if (uid == owner) return true;
  if (uid < kFirstOrdinaryUid) return false;
  return std::any_of(subordinate.begin(), subordinate.end(), [uid](const UidRange& range) {
    return uid >= range.first && std::uint64_t(uid) - range.first < range.count;
  });
}

bool ControlledUids::settledByIds(std::uint32_t real, std::uint32_t effective) const {
  return (real == 0 && effective == 0) || controls(real) || controls(effective);
}

bool ControlledUids::controlsProcess(std::uint32_t real, std::uint32_t effective,
                                     std::span<const std::uint32_t> namespaceOwners) const {
  if (real == 0 && effective == 0) return false;
  if (controls(real) || controls(effective)) return true;
  return std::any_of(namespaceOwners.begin(), namespaceOwners.end(),
                     [this](std::uint32_t creator) { return controls(creator); });
}

void forEachSubordinateRange(std::string_view text,
                             const std::function<bool(std::string_view user, UidRange)>& take) {
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    const auto parts = fields(line);
    if (parts.size() != 3 || parts[0].empty()) continue;
    const auto first = number(parts[1]);
    const auto count = number(parts[2]);
    if (!first || !count || *count == 0 || *first + *count > kNoUser) continue;
    if (!take(parts[0], {static_cast<std::uint32_t>(*first), static_cast<std::uint32_t>(*count)}))
      return;
  }
}

std::vector<UidRange> parseSubordinateIds(std::string_view text, std::string_view name,
                                          std::uint32_t uid) {
  std::vector<UidRange> ranges;
  const std::string uidText = std::to_string(uid);
  forEachSubordinateRange(text, [&](std::string_view user, UidRange range) {
    if (user == name || user == uidText) ranges.push_back(range);
    return ranges.size() < kMaxRanges;
  });
  return ranges;
}

}  // namespace kolvex::platform
