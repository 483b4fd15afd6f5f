#include "platform/process/linux/ProcListing.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <string_view>

#include "platform/system/Descriptor.hpp"

namespace kolvex::platform::proclisting {
namespace {

// A positive decimal process ID, or 0 for any other name.
int processIdOf(std::string_view name) {
  if (name.empty() || name.front() < '1' || name.front() > '9') return 0;
  int id = 0;
  const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), id);
  return error == std::errc() && end == name.data() + name.size() ? id : 0;
}

}  // namespace

std::optional<std::vector<ListedProcess>> listedProcesses(int proc, std::size_t expected) {
  // A fresh descriptor per listing: a kept one would carry its directory offset.
  const Descriptor directory(::openat(proc, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!directory.valid()) return std::nullopt;
  std::vector<ListedProcess> listed;
  listed.reserve(expected);
  alignas(dirent64) std::array<char, 32768> entries;
  for (;;) {
    const ssize_t got = ::getdents64(directory.get(), entries.data(), entries.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) return listed;
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const dirent64*>(entries.data() + at);
      if (entry->d_type == DT_DIR) {
        if (const int pid = processIdOf(entry->d_name); pid > 0) {
          listed.push_back({.pid = pid, .instance = entry->d_ino});
        }
      }
      at += entry->d_reclen;
    }
  }
}

}  // namespace kolvex::platform::proclisting
