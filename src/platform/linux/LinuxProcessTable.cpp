#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <memory>
#include <optional>
#include <string_view>

#include "common/Utf8.hpp"
#include "platform/linux/ControlGroupUnit.hpp"
#include "platform/linux/Descriptor.hpp"
#include "platform/linux/LinuxFactories.hpp"
#include "platform/linux/ProcFields.hpp"
#include "platform/linux/ProcessFiles.hpp"

namespace kolvex::platform {
namespace {

static_assert(kTerminateSignal == SIGTERM && kKillSignal == SIGKILL);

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
                                              std::size_t size, FileEnd end = FileEnd::shortRead) {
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

bool isProcessId(const char* name) {
  if (*name == '\0') return false;
  for (const char* c = name; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return false;
  }
  return true;
}

// The directories of `directory` named by a positive number (processes in /proc, threads in
// /proc/<pid>/task), or nothing when it cannot be read.
std::optional<std::vector<int>> numericEntries(int directory, std::size_t expected = 16) {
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

class LinuxProcessTable final : public ProcessTable {
 public:
  LinuxProcessTable()
      : proc_(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC)),
        ticksPerSecond_(static_cast<std::uint64_t>(::sysconf(_SC_CLK_TCK))),
        loaders_(procfiles::dynamicLoaders()) {}

  std::optional<std::vector<int>> listProcessIds() override {
    // A fresh descriptor per listing: the kept one must not carry a directory offset.
    const Descriptor directory(::openat(proc_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!directory.valid()) return std::nullopt;
    auto pids = numericEntries(directory.get(), lastCount_ + 256);
    if (pids) lastCount_ = pids->size();
    return pids;
  }

  int ownProcessId() override { return ::getpid(); }

  std::optional<std::uint32_t> effectiveUid(int pid) override {
    // The owner of a /proc/<pid> directory is the process's effective user ID, whatever its
    // dumpable state; a stat costs far less than having the kernel format the status file.
    struct stat status {};
    if (::fstatat(proc_.get(), ProcEntry(pid).c_str(), &status, 0) != 0) return std::nullopt;
    return status.st_uid;
  }

  std::optional<ProcessInfo> info(int pid) override {
    // Both files are read through one directory descriptor, which stays bound to the process
    // it was opened for: a process ID reused in between makes the reads fail instead of
    // mixing two processes.
    const Descriptor directory(
        ::openat(proc_.get(), ProcEntry(pid).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!directory.valid()) return std::nullopt;
    std::array<char, 4096> buffer;
    const auto status = readSmallFile(directory.get(), "status", buffer.data(), buffer.size());
    if (!status) return std::nullopt;
    const auto uids = procfs::parseStatusUids(*status);
    if (!uids) return std::nullopt;
    const auto start = startTime(directory.get());
    if (!start) return std::nullopt;
    return ProcessInfo{.effectiveUid = uids->effective,
                       .realUid = uids->real,
                       .startSeconds = start->seconds,
                       .startMicroseconds = start->microseconds};
  }

  std::optional<std::string> executablePath(int pid) override {
    if (auto path = readExecutable(proc_.get(), ProcEntry(pid, "exe").c_str())) return path;
    // A main thread that called pthread_exit takes the process's "exe" link with it while the
    // other threads run on; any live thread still names the executable.
    const Descriptor tasks(
        ::openat(proc_.get(), ProcEntry(pid, "task").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!tasks.valid()) return std::nullopt;
    for (const int tid : numericEntries(tasks.get()).value_or(std::vector<int>())) {
      if (tid == pid) continue;
      if (auto path = readExecutable(tasks.get(), ProcEntry(tid, "exe").c_str())) return path;
    }
    return std::nullopt;
  }

  bool sendSignal(int pid, std::uint64_t startSeconds, std::uint64_t startMicroseconds,
                  int signal) override {
    // The pidfd pins the instance that holds the ID now. If that is still the instance that
    // started at the given time after the descriptor exists, the signal reaches it or, should
    // it have exited since, nobody.
    const Descriptor pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if (!pidfd.valid()) return false;
    const Descriptor directory(
        ::openat(proc_.get(), ProcEntry(pid).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!directory.valid()) return false;
    const auto start = startTime(directory.get());
    if (!start || start->seconds != startSeconds || start->microseconds != startMicroseconds) {
      return false;
    }
    return ::syscall(SYS_pidfd_send_signal, pidfd.get(), signal, nullptr, 0) == 0;
  }

  std::optional<UnitApplications> unitApplications(int pid) override {
    std::array<char, 4096> buffer;
    const auto text =
        readSmallFile(proc_.get(), ProcEntry(pid, "cgroup").c_str(), buffer.data(), buffer.size());
    if (!text) return std::nullopt;
    return cgroup::applicationsOfControlGroup(*text);
  }

  std::optional<std::vector<std::string>> arguments(int pid) override {
    if (auto words = argumentsAt(ProcEntry(pid, "cmdline").c_str())) return words;
    // A main thread that has exited leaves the process's command line empty; a live thread
    // still shares the same memory and reads it.
    const Descriptor tasks(
        ::openat(proc_.get(), ProcEntry(pid, "task").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!tasks.valid()) return std::nullopt;
    for (const int tid : numericEntries(tasks.get()).value_or(std::vector<int>())) {
      if (tid == pid) continue;
      const std::string entry = std::to_string(pid) + "/task/" + std::to_string(tid) + "/cmdline";
      if (auto words = argumentsAt(entry.c_str())) return words;
    }
    return std::nullopt;
  }

  std::optional<FileVersion> programVersion(int pid) override {
    const auto entry = procfiles::programEntry(proc_.get(), pid, loaders_);
    return entry ? procfiles::versionAt(proc_.get(), *entry) : std::nullopt;
  }

  std::optional<OpenedFile> openProgram(int pid) override {
    const auto entry = procfiles::programEntry(proc_.get(), pid, loaders_);
    return entry ? procfiles::openAt(proc_.get(), *entry) : std::nullopt;
  }

  std::optional<OpenedFile> openFileOf(int pid, std::string_view path) override {
    return procfiles::openInProcess(proc_.get(), pid, path);
  }

  std::optional<OpenedFile> openInput(int pid) override {
    return procfiles::openAt(proc_.get(), std::to_string(pid) + "/fd/0");
  }

  std::optional<ProcessSandbox> sandbox(int pid) override {
    ProcessSandbox sandbox{.flatpak = procfiles::flatpakOf(proc_.get(), pid),
                           .snap = procfiles::snapOf(proc_.get(), pid)};
    if (!sandbox.flatpak && !sandbox.snap) return std::nullopt;
    return sandbox;
  }

  std::optional<int> parentProcessId(int pid) override {
    std::array<char, 2048> buffer;
    const auto stat =
        readSmallFile(proc_.get(), ProcEntry(pid, "stat").c_str(), buffer.data(), buffer.size());
    return stat ? procfs::parseParentProcessId(*stat) : std::nullopt;
  }

 private:
  std::optional<procfs::StartTime> startTime(int processDirectory) const {
    std::array<char, 2048> buffer;
    const auto stat = readSmallFile(processDirectory, "stat", buffer.data(), buffer.size());
    if (!stat) return std::nullopt;
    const auto ticks = procfs::parseStartTicks(*stat);
    if (!ticks) return std::nullopt;
    return procfs::startTimeFromTicks(*ticks, ticksPerSecond_);
  }

  std::optional<std::vector<std::string>> argumentsAt(const char* entry) const {
    // The first words are all a match needs; a longer command line is cut there.
    std::array<char, 8192> buffer;
    const auto text =
        readSmallFile(proc_.get(), entry, buffer.data(), buffer.size(), FileEnd::emptyRead);
    if (!text || text->empty()) return std::nullopt;
    std::vector<std::string> words;
    std::string_view rest = *text;
    while (!rest.empty()) {
      const auto end = rest.find('\0');
      words.push_back(decodeUtf8Lossy(rest.substr(0, end)));
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
    return words;
  }

  Descriptor proc_;
  std::uint64_t ticksPerSecond_;
  std::vector<FileKey> loaders_;
  std::size_t lastCount_ = 0;
};

}  // namespace

std::shared_ptr<ProcessTable> makeLinuxProcessTable() {
  return std::make_shared<LinuxProcessTable>();
}

}  // namespace kolvex::platform
