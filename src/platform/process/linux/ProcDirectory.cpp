#include "platform/process/linux/ProcDirectory.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/Utf8.hpp"
#include "platform/system/Descriptor.hpp"

namespace kolvex::platform::procdir {
namespace {

bool isProcessId(const char* name) {
  if (*name == '\0') return false;
  for (const char* c = name; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return false;
  }
  return true;
}

}  // namespace

// Reads the start of a small /proc file into `buffer`; the bytes read, or nothing.
std::optional<std::string_view> readSmallFile(int directoryFd, const char* name, char* buffer,
                                              std::size_t size, FileEnd end) {
  const Descriptor file(::openat(directoryFd, name, O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!file.valid()) return std::nullopt;
  std::size_t filled = 0;
  while (filled < size) {
    const ssize_t got = ::read(file.get(), buffer + filled, size - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
    if (end == FileEnd::shortRead && filled < size) break;
  }
  return std::string_view(buffer, filled);
}

// The directories of `directory` named by a positive number (processes in /proc, threads in
// /proc/<pid>/task), or nothing when it cannot be read.
std::optional<std::vector<int>> numericEntries(int directory, std::size_t expected) {
  std::vector<int> ids;
  ids.reserve(expected);
  alignas(dirent64) std::array<char, 32768> entries;
  for (;;) {
    const ssize_t got = ::getdents64(directory, entries.data(), entries.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) return ids;
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const dirent64*>(entries.data() + at);
      if (entry->d_type == DT_DIR && isProcessId(entry->d_name)) {
        int id = 0;
        const std::string_view name(entry->d_name);
        std::from_chars(name.data(), name.data() + name.size(), id);
        if (id > 0) ids.push_back(id);
      }
      at += entry->d_reclen;
    }
  }
}

// The target of an "exe" link, relative to `directory`.
std::optional<std::string> readExecutable(int directory, const char* link) {
  std::array<char, 4096> buffer{};
  const ssize_t length = ::readlinkat(directory, link, buffer.data(), buffer.size());
  // A full buffer may hold a cut path; the kernel never writes one that long.
  if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) return std::nullopt;
  return decodeUtf8Lossy(std::string_view(buffer.data(), static_cast<std::size_t>(length)));
}

std::vector<std::string> splitArguments(std::string_view text) {
  std::vector<std::string> words;
  while (!text.empty()) {
    const auto end = text.find('\0');
    words.push_back(decodeUtf8Lossy(text.substr(0, end)));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return words;
}

bool fromOtherThread(int proc, int pid, const std::function<bool(int tasks, int tid)>& read) {
  const Descriptor tasks(
      ::openat(proc, ProcEntry(pid, "task").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!tasks.valid()) return false;
  for (const int tid : numericEntries(tasks.get()).value_or(std::vector<int>())) {
    if (tid != pid && read(tasks.get(), tid)) return true;
  }
  return false;
}

}  // namespace kolvex::platform::procdir
