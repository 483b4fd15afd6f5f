#include "platform/process/linux/MappedFiles.hpp"

#include <charconv>

namespace kolvex::platform::proctext {
namespace {

// The next blank-separated field of `line`, which loses it and the blanks before it.
std::string_view field(std::string_view& line) {
  const auto start = line.find_first_not_of(' ');
  if (start == std::string_view::npos) {
    line = {};
    return {};
  }
  line.remove_prefix(start);
  const auto end = line.find(' ');
  const std::string_view value = line.substr(0, end);
  line = end == std::string_view::npos ? std::string_view() : line.substr(end);
  return value;
}

}  // namespace

std::vector<FileMapping> fileMappings(std::string_view maps) {
  std::vector<FileMapping> mappings;
  while (!maps.empty()) {
    const auto end = maps.find('\n');
    std::string_view line = maps.substr(0, end);
    maps = end == std::string_view::npos ? std::string_view() : maps.substr(end + 1);
    // "<start>-<end> <perms> <offset> <major>:<minor> <inode> <path>"
    const std::string_view range = field(line);
    field(line);  // permissions
    field(line);  // offset
    field(line);  // device
    const std::string_view inodeText = field(line);
    std::uint64_t inode = 0;
    const auto parsed =
        std::from_chars(inodeText.data(), inodeText.data() + inodeText.size(), inode);
    if (parsed.ec != std::errc() || parsed.ptr != inodeText.data() + inodeText.size()) continue;
    const auto pathStart = line.find_first_not_of(' ');
    if (inode == 0 || range.find('-') == std::string_view::npos ||
        pathStart == std::string_view::npos || line[pathStart] != '/') {
      continue;
    }
    mappings.push_back({.range = range, .inode = inode, .path = line.substr(pathStart)});
  }
  return mappings;
}

}  // namespace kolvex::platform::proctext
