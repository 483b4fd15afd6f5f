#include "platform/exec/linux/FanotifyMounts.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <ranges>

namespace kolvex::platform::fanotify {
namespace {

constexpr std::array<std::string_view, 26> kGateableTypes = {
    "ext2",   "ext3", "ext4",  "xfs",   "btrfs",   "bcachefs", "f2fs",  "jfs",   "reiserfs",
    "nilfs2", "zfs",  "tmpfs", "ramfs", "overlay", "squashfs", "erofs", "vfat",  "msdos",
    "exfat",  "ntfs", "ntfs3", "hfs",   "hfsplus", "iso9660",  "udf",   "rootfs"};

std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> result;
  for (auto word : std::views::split(line, ' ')) {
    if (!word.empty()) result.emplace_back(word.begin(), word.end());
  }
  return result;
}

// Mount points escape space, tab, newline and backslash as three octal digits.
std::string unescape(std::string_view text) {
  std::string result;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size() &&
        std::all_of(text.begin() + i + 1, text.begin() + i + 4,
                    [](char c) { return c >= '0' && c <= '7'; })) {
      result += static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 +
                                  (text[i + 3] - '0'));
      i += 3;
    } else {
      result += text[i];
    }
  }
  return result;
}

bool hasOption(std::string_view options, std::string_view wanted) {
  for (auto option : std::views::split(options, ',')) {
    if (std::string_view(option.begin(), option.end()) == wanted) return true;
  }
  return false;
}

// "ID PARENT MAJ:MIN ROOT MOUNTPOINT OPTIONS [OPTIONAL...] - TYPE SOURCE SUPEROPTIONS"
std::optional<MarkTarget> parseExecMount(std::string_view line) {
  const std::vector<std::string_view> fields = words(line);
  const auto separator = std::find(fields.begin(), fields.end(), "-");
  if (fields.size() < 6 || separator - fields.begin() < 6 || fields.end() - separator < 2) {
    return std::nullopt;
  }
  if (hasOption(fields[5], "noexec")) return std::nullopt;
  return MarkTarget{unescape(fields[4]), std::string(fields[2]), std::string(*(separator + 1))};
}

}  // namespace

bool isGateableType(std::string_view type) {
  return std::ranges::find(kGateableTypes, type) != kGateableTypes.end();
}

std::vector<MarkTarget> execFileSystems(std::string_view mountTable) {
  std::vector<MarkTarget> targets;
  for (auto range : std::views::split(mountTable, '\n')) {
    const std::optional<MarkTarget> mount =
        parseExecMount(std::string_view(range.begin(), range.end()));
    if (!mount || !isGateableType(mount->type)) continue;
    const bool known = std::ranges::any_of(
        targets, [&](const MarkTarget& target) { return target.device == mount->device; });
    if (!known) targets.push_back(*mount);
  }
  return targets;
}

}  // namespace kolvex::platform::fanotify
