#pragma once

#include <array>
#include <charconv>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Reading /proc relative to directory descriptors: entry names, small files, numeric listings.
namespace kolvex::platform::procdir {

// "<pid>" or "<pid>/<leaf>", NUL-terminated, for the *at calls relative to /proc.
class ProcEntry {
 public:
  ProcEntry(int pid, std::string_view leaf = {}) {
    char* end = std::to_chars(text_.data(), text_.data() + 16, pid).ptr;
    if (!leaf.empty() && leaf.size() < text_.size() - 18) {
      *end++ = '/';
      end = std::copy(leaf.begin(), leaf.end(), end);
    }
    *end = '\0';
  }
  const char* c_str() const { return text_.data(); }

 private:
  std::array<char, 48> text_{};
};

// How a /proc file ends. The kernel fills a read of a formatted file (stat, status, cgroup)
// as far as the content goes, so a short read is its end and saves the scan a system call;
// other files (cmdline) end only at a read of nothing.
enum class FileEnd { shortRead, emptyRead };

// Reads the start of a small /proc file into `buffer`; the bytes read, or nothing.
std::optional<std::string_view> readSmallFile(int directoryFd, const char* name, char* buffer,
                                              std::size_t size, FileEnd end = FileEnd::shortRead);

// The directories of `directory` named by a positive number (processes in /proc, threads in
// /proc/<pid>/task), or nothing when it cannot be read.
std::optional<std::vector<int>> numericEntries(int directory, std::size_t expected = 16);

// The target of an "exe" link, relative to `directory`.
std::optional<std::string> readExecutable(int directory, const char* link);

// The NUL-separated words of a command line.
std::vector<std::string> splitArguments(std::string_view text);

// Asks `read` of each thread of process `pid` other than its main thread. A main
// thread that called pthread_exit takes the process's "exe" link and command line with it
// while the other threads run on; any live thread still shows them.
// `read` is given the task directory and a thread ID, and says whether it found what it wanted.
bool fromOtherThread(int proc, int pid, const std::function<bool(int tasks, int tid)>& read);

}  // namespace kolvex::platform::procdir
