#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process/ControlledUids.hpp"
#include "platform/process/OpenedFile.hpp"
#include "platform/process/ProgramIdentity.hpp"

namespace kolvex::platform {

// Signal numbers the service sends; the same on every platform it runs on.
inline constexpr int kTerminateSignal = 15;  // SIGTERM
inline constexpr int kKillSignal = 9;        // SIGKILL

struct ProcessInfo {
  std::uint32_t effectiveUid = 0;
  std::uint32_t realUid = 0;
  // Start time of the instance; with the process ID it names one process for good.
  std::uint64_t startSeconds = 0;
  std::uint64_t startMicroseconds = 0;

  bool operator==(const ProcessInfo&) const = default;
};

// The user IDs of a process without its start time: enough to pass over one that is not the
// owner's.
struct ProcessUids {
  std::uint32_t effectiveUid = 0;
  std::uint32_t realUid = 0;
};

// What a cheap look at a process shows: its effective user ID, and a mark of the instance that
// holds the process ID. The mark stays the same while the same instance holds the ID; a
// different mark means only "maybe another instance", which its start time then settles. 0 is
// no mark.
struct ProcessStamp {
  std::uint32_t effectiveUid = 0;
  std::uint64_t instance = 0;

  bool operator==(const ProcessStamp&) const = default;
};

// A process ID as a listing names it, with the mark of the instance where the listing tells it
// (see ProcessStamp), else 0.
struct ListedProcess {
  int pid = 0;
  std::uint64_t instance = 0;

  bool operator==(const ListedProcess&) const = default;
};

// The applications that the systemd unit of a process's control group names.
struct UnitApplications {
  // Desktop file IDs the unit may name. A unit written without escaping can be read more
  // than one way, so every reading is offered; the caller matches any.
  std::vector<std::string> desktopIds;
  std::optional<std::string> snap;  // the snap of a "snap.<snap>.<app>-<uuid>.scope"

  bool operator==(const UnitApplications&) const = default;
};

// The sandbox a process runs in, as it carries it itself: a Flatpak's "/.flatpak-info" in its
// own root, a Snap's AppArmor label. Unlike a unit, the process cannot leave it.
struct ProcessSandbox {
  std::optional<std::string> flatpak;  // [Application] name=
  std::optional<std::string> snap;     // the NAME of a "snap.NAME.<app>" label

  bool operator==(const ProcessSandbox&) const = default;
};

// The machine's processes. Used only from the service queue.
class ProcessTable {
 public:
  virtual ~ProcessTable() = default;
  // Every process ID, or nothing when the listing fails.
  virtual std::optional<std::vector<int>> listProcessIds() = 0;
  // The same listing with the mark of each instance, where the platform tells it at no cost.
  virtual std::optional<std::vector<ListedProcess>> listProcesses() {
    const auto pids = listProcessIds();
    if (!pids) return std::nullopt;
    std::vector<ListedProcess> listed;
    listed.reserve(pids->size());
    for (const int pid : *pids) listed.push_back({.pid = pid});
    return listed;
  }
  virtual int ownProcessId() = 0;
  // The effective user ID alone, read far more cheaply than `info`, so that a scan can pass
  // over other users' processes at little cost. Nothing when the process is gone.
  virtual std::optional<std::uint32_t> effectiveUid(int pid) = 0;
  virtual std::optional<ProcessInfo> info(int pid) = 0;
  // The effective user ID and the instance's mark in one look, at about the cost of
  // `effectiveUid`. Where the platform has nothing cheaper, the mark is the start time.
  virtual std::optional<ProcessStamp> stamp(int pid) {
    const auto uid = effectiveUid(pid);
    const auto found = uid ? info(pid) : std::nullopt;
    if (!found) return std::nullopt;
    return ProcessStamp{.effectiveUid = *uid,
                        .instance = found->startSeconds * 1000000 + found->startMicroseconds};
  }
  // The real and effective user IDs alone, for a process whose directory /proc shows as
  // root's, whose real user ID may still be another's. Cheaper than `info` where the platform
  // can ask for them apart from the start time.
  virtual std::optional<ProcessUids> userIds(int pid) {
    const auto found = info(pid);
    if (!found) return std::nullopt;
    return ProcessUids{.effectiveUid = found->effectiveUid, .realUid = found->realUid};
  }
  // The executable path decoded as UTF-8 with replacement, or nothing.
  virtual std::optional<std::string> executablePath(int pid) = 0;
  // The applications named by the unit in the unified control group line; nothing when the
  // process is in no application's unit or is gone.
  virtual std::optional<UnitApplications> unitApplications(int /*pid*/) { return std::nullopt; }
  // The path of the process's group in the unified control group hierarchy
  // ("/user.slice/.../app-gnome-org.example.Game-41.scope"); nothing when it can't be read.
  virtual std::optional<std::string> controlGroup(int /*pid*/) { return std::nullopt; }
  // The process's own arguments, its program's name first; nothing when they can't be read.
  // A process whose main thread has exited reads them from a live thread.
  virtual std::optional<std::vector<std::string>> arguments(int /*pid*/) { return std::nullopt; }
  // The file the process runs, whatever path, link or memory file it was started through; for
  // a program run through the dynamic loader, the program the loader loaded.
  virtual std::optional<FileVersion> programVersion(int /*pid*/) { return std::nullopt; }
  // The same file, opened for its content.
  virtual std::optional<OpenedFile> openProgram(int /*pid*/) { return std::nullopt; }
  // The arguments as the program the process runs reads them: for a program run through the
  // dynamic loader, the words from the program's own on, not the loader's.
  virtual std::optional<std::vector<std::string>> programArguments(int pid) {
    return arguments(pid);
  }
  // Whether `path`, looked up by the service itself with links followed, leads to a root-owned
  // file that is the very file the process runs ("exe"). A path the process shows through a
  // mount namespace of its own (a bind mount over a system folder) decides nothing, so false
  // for it, as for anything that cannot be read.
  virtual bool runsFileAt(int /*pid*/, std::string_view /*path*/) { return false; }
  // When the program the process runs cannot be opened by the service because it lies on a FUSE
  // mount that admits no one but the user who mounted it, that user's ID.
  virtual std::optional<std::uint32_t> unreadableProgramMounter(int /*pid*/) {
    return std::nullopt;
  }
  // `path` as the process itself would open it: against its own working folder and root, links
  // followed. Only a regular file.
  virtual std::optional<OpenedFile> openFileOf(int /*pid*/, std::string_view /*path*/) {
    return std::nullopt;
  }
  // What the process reads as its standard input, when that is a regular file.
  virtual std::optional<OpenedFile> openInput(int /*pid*/) { return std::nullopt; }
  // When openFileOf (or, for an empty `path`, openInput) finds nothing because the file lies on
  // a FUSE mount that a user runs, which the service asks nothing, that user's ID.
  virtual std::optional<std::uint32_t> unreadableFileMounter(int /*pid*/,
                                                             std::string_view /*path*/) {
    return std::nullopt;
  }
  // The process's environment, its NUL-separated "NAME=VALUE" words as it holds them now (see
  // environmentVariable), cut at a bound far above a real one; nothing when it can't be read.
  virtual std::optional<std::string> environment(int /*pid*/) { return std::nullopt; }
  // The files the process maps (a program's image, its libraries, a file it mapped itself) whose
  // mapped path or inode `wanted` accepts, opened for their content; each file once, a few at
  // most. The path decides nothing by itself: it is the process's word for the file.
  using MappingFilter = std::function<bool(std::string_view path, std::uint64_t inode)>;
  virtual std::vector<OpenedFile> openMappedFiles(int /*pid*/, const MappingFilter& /*wanted*/) {
    return {};
  }
  // Nothing when the process is in no sandbox or is gone.
  virtual std::optional<ProcessSandbox> sandbox(int /*pid*/) { return std::nullopt; }
  virtual std::optional<int> parentProcessId(int /*pid*/) { return std::nullopt; }
  // The subordinate user IDs the administrator gave `user` (/etc/subuid).
  virtual std::vector<UidRange> subordinateUids(std::uint32_t /*user*/) { return {}; }
  // The user IDs that created the process's user namespace and each one enclosing it, up to the
  // service's own; empty for a process in the service's own namespace or one that is gone.
  virtual std::vector<std::uint32_t> namespaceOwners(int /*pid*/) { return {}; }
  // Sends `signal` only if `pid` still names the instance that started at the given time,
  // so that a reused process ID is never signalled. True when the signal was sent.
  virtual bool sendSignal(int pid, std::uint64_t startSeconds, std::uint64_t startMicroseconds,
                          int signal) = 0;
};

}  // namespace kolvex::platform
