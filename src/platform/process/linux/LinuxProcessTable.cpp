#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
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

#include "platform/process/LoaderArguments.hpp"
#include "platform/process/UserNamespaces.hpp"
#include "platform/process/linux/ControlGroupUnit.hpp"
#include "platform/process/linux/LinuxProcessTable.hpp"
#include "platform/process/linux/LoadedProgram.hpp"
#include "platform/process/linux/PidfdCredentials.hpp"
#include "platform/process/linux/ProcDirectory.hpp"
#include "platform/process/linux/ProcListing.hpp"
#include "platform/process/linux/ProcText.hpp"
#include "platform/process/linux/ProcessFiles.hpp"
#include "platform/process/linux/ProcessMemoryFiles.hpp"
#include "platform/process/linux/UserFuseMounts.hpp"
#include "platform/system/Descriptor.hpp"
#include "platform/system/RegularFile.hpp"
#include "platform/system/linux/FileVersionOf.hpp"

namespace kolvex::platform {
namespace {

using procdir::FileEnd;
using procdir::numericEntries;
using procdir::ProcEntry;
using procdir::readSmallFile;

static_assert(kTerminateSignal == SIGTERM && kKillSignal == SIGKILL);

class LinuxProcessTable final : public ProcessTable {
 public:
  explicit LinuxProcessTable(std::filesystem::path subordinateIds)
      : subordinateIds_(std::move(subordinateIds)),
        proc_(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC)),
        ticksPerSecond_(static_cast<std::uint64_t>(::sysconf(_SC_CLK_TCK))),
        loaders_(processfiles::dynamicLoaders()) {}

  std::optional<std::vector<int>> listProcessIds() override {
    // A fresh descriptor per listing: the kept one must not carry a directory offset.
    const Descriptor directory(::openat(proc_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!directory.valid()) return std::nullopt;
    auto pids = numericEntries(directory.get(), lastCount_ + 256);
    if (pids) lastCount_ = pids->size();
    return pids;
  }

  std::optional<std::vector<ListedProcess>> listProcesses() override {
    auto listed = proclisting::listedProcesses(proc_.get(), lastCount_ + 256);
    if (listed) lastCount_ = listed->size();
    return listed;
  }

  int ownProcessId() override { return ::getpid(); }

  std::optional<std::uint32_t> effectiveUid(int pid) override {
    // The owner of a /proc/<pid> directory is the process's effective user ID, whatever its
    // dumpable state; a stat costs far less than having the kernel format the status file.
    struct stat status {};
    if (::fstatat(proc_.get(), ProcEntry(pid).c_str(), &status, 0) != 0) return std::nullopt;
    return status.st_uid;
  }

  std::optional<ProcessStamp> stamp(int pid) override {
    // The kernel makes the inode of a /proc/<pid> directory for the instance it stands for and
    // drops it once that instance has exited, so its number marks the instance; the listing
    // names the same number. Memory pressure may drop it earlier: then the mark changes for the
    // same instance.
    struct stat status {};
    if (::fstatat(proc_.get(), ProcEntry(pid).c_str(), &status, 0) != 0) return std::nullopt;
    return ProcessStamp{.effectiveUid = status.st_uid, .instance = status.st_ino};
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
    const auto uids = proctext::parseStatusUids(*status);
    if (!uids) return std::nullopt;
    const auto start = startTime(directory.get());
    if (!start) return std::nullopt;
    return ProcessInfo{.effectiveUid = uids->effective,
                       .realUid = uids->real,
                       .startSeconds = start->seconds,
                       .startMicroseconds = start->microseconds};
  }

  std::optional<ProcessUids> userIds(int pid) override {
    auto uids = pidfd::userIdsOf(pid);
    if (!uids) {
      std::array<char, 4096> buffer;
      const auto status = readSmallFile(proc_.get(), ProcEntry(pid, "status").c_str(),
                                        buffer.data(), buffer.size());
      if (status) uids = proctext::parseStatusUids(*status);
    }
    if (!uids) return std::nullopt;
    return ProcessUids{.effectiveUid = uids->effective, .realUid = uids->real};
  }

  std::optional<std::string> executablePath(int pid) override {
    if (auto path = procdir::readExecutable(proc_.get(), ProcEntry(pid, "exe").c_str())) {
      return path;
    }
    std::optional<std::string> path;
    procdir::fromOtherThread(proc_.get(), pid, [&](int tasks, int tid) {
      path = procdir::readExecutable(tasks, ProcEntry(tid, "exe").c_str());
      return path.has_value();
    });
    return path;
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

  std::optional<std::string> controlGroup(int pid) override {
    std::array<char, 4096> buffer;
    const auto text =
        readSmallFile(proc_.get(), ProcEntry(pid, "cgroup").c_str(), buffer.data(), buffer.size());
    if (!text) return std::nullopt;
    // The unified hierarchy's line is "0::PATH".
    for (std::size_t at = 0; at < text->size();) {
      const auto end = std::min(text->find('\n', at), text->size());
      const std::string_view line = text->substr(at, end - at);
      if (line.starts_with("0::")) return std::string(line.substr(3));
      at = end + 1;
    }
    return std::nullopt;
  }

  std::optional<std::vector<std::string>> arguments(int pid) override {
    if (auto words = argumentsAt(proc_.get(), ProcEntry(pid, "cmdline").c_str())) return words;
    std::optional<std::vector<std::string>> words;
    procdir::fromOtherThread(proc_.get(), pid, [&](int tasks, int tid) {
      words = argumentsAt(tasks, ProcEntry(tid, "cmdline").c_str());
      return words.has_value();
    });
    return words;
  }

  std::optional<FileVersion> programVersion(int pid) override {
    const auto entry = processfiles::programEntry(proc_.get(), pid, loaders_);
    return entry ? processfiles::versionAt(proc_.get(), *entry) : std::nullopt;
  }

  std::optional<OpenedFile> openProgram(int pid) override {
    const auto entry = processfiles::programEntry(proc_.get(), pid, loaders_);
    return entry ? processfiles::openAt(proc_.get(), *entry) : std::nullopt;
  }

  std::optional<std::vector<std::string>> programArguments(int pid) override {
    auto words = arguments(pid);
    struct stat status {};
    if (!words || processfiles::userFuseMounter(proc_.get(), ProcEntry(pid, "exe").c_str()) ||
        ::fstatat(proc_.get(), ProcEntry(pid, "exe").c_str(), &status, 0) != 0 ||
        std::find(loaders_.begin(), loaders_.end(), fileVersionOf(status).file) == loaders_.end()) {
      return words;
    }
    return loadedProgramArguments(*words);
  }

  bool runsFileAt(int pid, std::string_view path) override {
    if (processfiles::userFuseMounter(proc_.get(), ProcEntry(pid, "exe").c_str())) return false;
    struct stat runs {};
    // Once the main thread has exited, a live thread still names the program.
    const bool found = ::fstatat(proc_.get(), ProcEntry(pid, "exe").c_str(), &runs, 0) == 0 ||
                       procdir::fromOtherThread(proc_.get(), pid, [&runs](int tasks, int tid) {
                         return ::fstatat(tasks, ProcEntry(tid, "exe").c_str(), &runs, 0) == 0;
                       });
    struct stat named {};
    return found && ::stat(std::string(path).c_str(), &named) == 0 && S_ISREG(named.st_mode) &&
           named.st_uid == 0 && named.st_dev == runs.st_dev && named.st_ino == runs.st_ino;
  }

  std::optional<std::uint32_t> unreadableProgramMounter(int pid) override {
    const auto entry = processfiles::programEntry(proc_.get(), pid, loaders_);
    return processfiles::unreadableFuseMounter(proc_.get(), pid,
                                               entry.value_or(ProcEntry(pid, "exe").c_str()));
  }

  std::optional<OpenedFile> openFileOf(int pid, std::string_view path) override {
    return processfiles::openInProcess(proc_.get(), pid, path);
  }

  std::optional<OpenedFile> openInput(int pid) override {
    return processfiles::openInput(proc_.get(), pid);
  }

  std::optional<std::uint32_t> unreadableFileMounter(int pid, std::string_view path) override {
    return path.empty() ? processfiles::inputUserFuseMounter(proc_.get(), pid)
                        : processfiles::userFuseMounterInProcess(proc_.get(), pid, path);
  }

  std::optional<std::string> environment(int pid) override {
    if (auto words = processfiles::environmentOf(proc_.get(), ProcEntry(pid).c_str())) return words;
    std::optional<std::string> words;
    procdir::fromOtherThread(proc_.get(), pid, [&](int tasks, int tid) {
      words = processfiles::environmentOf(tasks, ProcEntry(tid).c_str());
      return words.has_value();
    });
    return words;
  }

  std::vector<OpenedFile> openMappedFiles(int pid, const MappingFilter& wanted) override {
    return processfiles::openMappedFiles(proc_.get(), pid, wanted);
  }

  std::optional<ProcessSandbox> sandbox(int pid) override {
    ProcessSandbox sandbox{.flatpak = processfiles::flatpakOf(proc_.get(), pid),
                           .snap = processfiles::snapOf(proc_.get(), pid)};
    if (!sandbox.flatpak && !sandbox.snap) return std::nullopt;
    return sandbox;
  }

  std::optional<int> parentProcessId(int pid) override {
    std::array<char, 2048> buffer;
    const auto stat =
        readSmallFile(proc_.get(), ProcEntry(pid, "stat").c_str(), buffer.data(), buffer.size());
    return stat ? proctext::parseParentProcessId(*stat) : std::nullopt;
  }

  std::vector<UidRange> subordinateUids(std::uint32_t user) override {
    // Only the administrator's file: one of another owner could hand out any user ID.
    const auto file = readRegularFile(subordinateIds_, kMaxSubordinateIdBytes);
    if (!file || file->owner != 0) return {};
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    const bool named = ::getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) == 0 &&
                       found != nullptr && found->pw_name != nullptr;
    return parseSubordinateIds(file->bytes, named ? found->pw_name : "", user);
  }

  std::vector<std::uint32_t> namespaceOwners(int pid) override {
    return userNamespaceOwnersOf(pid);
  }

 private:
  // Far above any real /etc/subuid.
  static constexpr std::size_t kMaxSubordinateIdBytes = 1024 * 1024;

  std::optional<proctext::StartTime> startTime(int processDirectory) const {
    std::array<char, 2048> buffer;
    const auto stat = readSmallFile(processDirectory, "stat", buffer.data(), buffer.size());
    if (!stat) return std::nullopt;
    const auto ticks = proctext::parseStartTicks(*stat);
    if (!ticks) return std::nullopt;
    return proctext::startTimeFromTicks(*ticks, ticksPerSecond_);
  }

  static std::optional<std::vector<std::string>> argumentsAt(int directory, const char* entry) {
    // The first words are all a match needs; a longer command line is cut there.
    std::array<char, 8192> buffer;
    const auto text =
        readSmallFile(directory, entry, buffer.data(), buffer.size(), FileEnd::emptyRead);
    if (!text || text->empty()) return std::nullopt;
    return procdir::splitArguments(*text);
  }

  std::filesystem::path subordinateIds_;
  Descriptor proc_;
  std::uint64_t ticksPerSecond_;
  std::vector<FileKey> loaders_;
  std::size_t lastCount_ = 0;
};

}  // namespace

std::shared_ptr<ProcessTable> makeLinuxProcessTable(std::filesystem::path subordinateIds) {
  return std::make_shared<LinuxProcessTable>(std::move(subordinateIds));
}

}  // namespace kolvex::platform
