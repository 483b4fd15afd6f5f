#include "platform/process/linux/ProcessMemoryFiles.hpp"

#include <fcntl.h>

#include <algorithm>

#include "platform/process/linux/MappedFiles.hpp"
#include "platform/process/linux/ProcessFiles.hpp"
#include "platform/system/Descriptor.hpp"
#include "platform/system/linux/DescriptorBytes.hpp"

namespace kolvex::platform::processfiles {
namespace {

// The kernel's default bound of arguments and environment together; an environment grown past
// it with a larger stack is read up to it.
constexpr std::size_t kMaxEnvironmentBytes = 2 * 1024 * 1024;
// A real environment fits one read; bigger ones grow in steps of this.
constexpr std::size_t kEnvironmentStep = 64 * 1024;
// Far above the mappings of a large program.
constexpr std::size_t kMaxMapsBytes = 4 * 1024 * 1024;
constexpr std::size_t kMaxMappedFiles = 8;

// Reads a /proc file to its end, up to `limit` bytes, in steps: a small file costs one read.
std::optional<std::string> readGrowing(int directory, const std::string& entry, std::size_t limit) {
  const Descriptor file(::openat(directory, entry.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!file.valid()) return std::nullopt;
  return readBounded(file.get(), limit, kEnvironmentStep);
}

}  // namespace

std::optional<std::string> environmentOf(int directory, const char* entry) {
  auto words = readGrowing(directory, std::string(entry) + "/environ", kMaxEnvironmentBytes);
  if (!words || words->empty()) return std::nullopt;
  return words;
}

std::vector<OpenedFile> openMappedFiles(int proc, int pid,
                                        const ProcessTable::MappingFilter& wanted) {
  std::vector<OpenedFile> files;
  const std::string directory = std::to_string(pid);
  const auto maps = readGrowing(proc, directory + "/maps", kMaxMapsBytes);
  if (!maps) return files;
  std::vector<std::uint64_t> tried;
  for (const auto& mapping : proctext::fileMappings(*maps)) {
    if (files.size() >= kMaxMappedFiles) break;
    if (std::find(tried.begin(), tried.end(), mapping.inode) != tried.end() ||
        !wanted(mapping.path, mapping.inode)) {
      continue;
    }
    tried.push_back(mapping.inode);
    // The entry in map_files leads to the mapped file itself, wherever its path now points.
    if (auto file = openAt(proc, directory + "/map_files/" + std::string(mapping.range))) {
      files.push_back(std::move(*file));
    }
  }
  return files;
}

}  // namespace kolvex::platform::processfiles
