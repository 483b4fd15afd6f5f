#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

// The file mappings of a process, from its /proc/<pid>/maps text.
namespace kolvex::platform::proctext {

struct FileMapping {
  std::string_view range;  // "<start>-<end>", the name of its entry in map_files
  std::uint64_t inode = 0;
  std::string_view path;  // as the kernel wrote it, " (deleted)" included
};

// Every mapping of a file (inode not 0, path absolute), in the order of the text.
std::vector<FileMapping> fileMappings(std::string_view maps);

}  // namespace kolvex::platform::proctext
