#include "enforcement/DesktopMatcher.hpp"

#include <algorithm>
#include <filesystem>

#include "commitment/DesktopApplication.hpp"
#include "commitment/FocusApplicationPolicy.hpp"
#include "commitment/InterpreterArguments.hpp"
#include "commitment/SharedPrograms.hpp"
#include "platform/process/SnapName.hpp"

namespace kolvex {
namespace {

bool isProtectedId(const std::string& id) {
  return FocusApplicationPolicy::protectedBundleIdentifiers().contains(id);
}

// The snap whose own files a program lies in: "/snap/NAME/...".
std::optional<std::string_view> snapOfProgram(std::string_view executable) {
  return platform::snapNameIn(executable, "/snap/", '/');
}

}  // namespace

bool DesktopMatcher::isProtectedExecutable(platform::ProcessTable& processes, int pid,
                                           std::string_view executable) const {
  return (SharedPrograms::isProtected(executable) ||
          protectedPrograms_.contains(std::string(executable))) &&
         processes.runsFileAt(pid, executable);
}

bool DesktopMatcher::pathHolds(platform::ProcessTable& processes, int pid,
                               std::string_view executable) {
  // A name outside these folders only ever keeps a program from being learned; inside them,
  // where a mount namespace of the user's own can show any file, it must be the system's file.
  constexpr std::string_view kSystemFolders[] = {
      "/usr/",    "/bin/",      "/sbin/",           "/lib/",          "/lib64/", "/lib32/",
      "/libx32/", "/snap/bin/", "/System/Library/", "/Library/Apple/"};
  const bool inSystemFolder =
      std::any_of(std::begin(kSystemFolders), std::end(kSystemFolders),
                  [executable](std::string_view folder) { return executable.starts_with(folder); });
  return !inSystemFolder || processes.runsFileAt(pid, executable);
}

bool DesktopMatcher::matches(platform::ProcessTable& processes, int pid,
                             std::string_view executable) {
  if (!active() || isProtectedExecutable(processes, pid, executable)) return false;
  std::optional<platform::FileVersion> version;
  if (!identities_.empty() || !modules_.empty() || ownFuseProgram_) {
    version = processes.programVersion(pid);
  }
  return runsIdentity(processes, pid, version) ||
         runsUnreadableOwnProgram(processes, pid, version) ||
         inBlockedSandbox(processes, pid, executable) || inBlockedUnit(processes, pid) ||
         runsBlockedScript(processes, pid, executable, version) ||
         launchers_.matches(processes, pid, executable, identities_);
}

bool DesktopMatcher::runsIdentity(platform::ProcessTable& processes, int pid,
                                  const std::optional<platform::FileVersion>& version) {
  return !identities_.empty() && version &&
         identities_.contains(*version, [&processes, pid] { return processes.openProgram(pid); });
}

bool DesktopMatcher::runsUnreadableOwnProgram(
    platform::ProcessTable& processes, int pid,
    const std::optional<platform::FileVersion>& version) const {
  // A program on a FUSE mount of the owner's own that admits no one else cannot be read by the
  // service, so it cannot be told apart from the block's programs. Reading it as the owner
  // instead would hand the question to the owner's own file system server, which sees who
  // asks: it could answer the service with other bytes than it gives the exec, or never
  // answer and hold the service's queue. So while the block has programs to keep closed, the
  // owner's unreadable programs count as theirs; the mount is the owner's own doing.
  if ((identities_.empty() && !ownFuseProgram_) || version) return false;
  const auto mounter = processes.unreadableProgramMounter(pid);
  return mounter && controlled_.controls(*mounter);
}

bool DesktopMatcher::inBlockedSandbox(platform::ProcessTable& processes, int pid,
                                      std::string_view executable) const {
  if (flatpaks_.empty() && snaps_.empty()) return false;
  // The path alone can settle a snap, which saves asking the process table for the sandbox. A miss
  // here is not final: the program may lie outside "/snap/" and still run inside a blocked snap.
  if (const auto snap = snapOfProgram(executable); snap && snaps_.contains(std::string(*snap))) {
    return true;
  }
  const auto sandbox = processes.sandbox(pid);
  return sandbox && ((sandbox->flatpak && flatpaks_.contains(*sandbox->flatpak)) ||
                     (sandbox->snap && snaps_.contains(*sandbox->snap)));
}

bool DesktopMatcher::inBlockedUnit(platform::ProcessTable& processes, int pid) const {
  const auto unit = processes.unitApplications(pid);
  if (!unit) return false;
  // The snap name is tested before the protected identifiers, so a blocked snap matches whatever
  // else the unit name can be read as.
  if (unit->snap && snaps_.contains(*unit->snap)) return true;
  // A unit name that can be read as a protected application's is that application's, whatever
  // else it can be read as.
  if (std::any_of(unit->desktopIds.begin(), unit->desktopIds.end(), isProtectedId)) return false;
  // Flatpak identifiers are looked up as well, because a blocked flatpak's identifier can differ
  // from the desktop identifier of its entry.
  return std::any_of(unit->desktopIds.begin(), unit->desktopIds.end(), [this](const auto& id) {
    return desktopIds_.contains(id) || flatpaks_.contains(id);
  });
}

bool DesktopMatcher::runsBlockedScript(platform::ProcessTable& processes, int pid,
                                       std::string_view executable,
                                       const std::optional<platform::FileVersion>& version) {
  if (identities_.empty() && modules_.empty() && !ownFuseProgram_) return false;
  // A script runs in its interpreter's process; any other process is spared reading its
  // arguments.
  const auto reading = interpreters_.readingOf(processes, pid, executable, version);
  if (!reading) return false;
  std::string module;
  if (const auto script = openScript(processes, pid, *reading, &module)) {
    return identities_.contains(*script);
  }
  if (!module.empty()) return modules_.contains(module);
  return runsUnreadableOwnScript(processes, pid, *reading);
}

bool DesktopMatcher::runsUnreadableOwnScript(platform::ProcessTable& processes, int pid,
                                             const InterpreterIdentities::Reading& reading) const {
  // A script on a FUSE mount that a user runs is never looked up: the lookup and the read would
  // be requests to that user's server, which may never answer on the service's queue, or answer
  // the service otherwise than the interpreter. One on the owner's own mount is judged as the
  // owner's programs there are (see runsUnreadableOwnProgram): while the block has programs or
  // scripts to keep closed, it counts as theirs.
  if (identities_.empty() && !ownFuseProgram_) return false;
  using namespace InterpreterArguments;
  const Script script = scriptOf(reading.family, reading.arguments);
  std::optional<std::uint32_t> mounter;
  if (script.kind == Kind::file) mounter = processes.unreadableFileMounter(pid, script.value);
  if (script.kind == Kind::standardInput) mounter = processes.unreadableFileMounter(pid, "");
  return mounter && controlled_.controls(*mounter);
}

std::optional<platform::OpenedFile> DesktopMatcher::openScript(
    platform::ProcessTable& processes, int pid, const InterpreterIdentities::Reading& reading,
    std::string* module) const {
  using namespace InterpreterArguments;
  const Script script = scriptOf(reading.family, reading.arguments);
  switch (script.kind) {
    case Kind::file:
      if (auto file = processes.openFileOf(pid, script.value)) return file;
      // Python runs a folder through the "__main__.py" in it.
      if (reading.family == Family::python) {
        return processes.openFileOf(pid, script.value + "/__main__.py");
      }
      return std::nullopt;
    case Kind::standardInput:
      // Only a script redirected from a file is known; a terminal or a pipe is not a file.
      return processes.openInput(pid);
    case Kind::module:
      if (module != nullptr) *module = script.value;
      return std::nullopt;
    case Kind::none:
      break;
  }
  return std::nullopt;
}

std::optional<platform::FileKey> DesktopMatcher::runningFile(platform::ProcessTable& processes,
                                                             int pid, std::string_view executable) {
  const auto program = processes.programVersion(pid);
  if (const auto reading = interpreters_.readingOf(processes, pid, executable, program)) {
    if (const auto script = openScript(processes, pid, *reading)) return script->version().file;
  }
  return program ? std::optional(program->file) : std::nullopt;
}

bool DesktopMatcher::learnMainOfScope(platform::ProcessTable& processes, int pid,
                                      std::string_view executable) {
  if (!active()) return false;
  // Only an app scope of a blocked entry: a Flatpak's or a Snap's scope starts its sandbox's
  // own launcher, which is no program of the app's.
  const auto unit = processes.unitApplications(pid);
  if (!unit || unit->snap ||
      std::any_of(unit->desktopIds.begin(), unit->desktopIds.end(), isProtectedId) ||
      std::none_of(unit->desktopIds.begin(), unit->desktopIds.end(), [this](const auto& id) {
        return desktopIds_.contains(id) && !flatpaks_.contains(id);
      })) {
    return false;
  }
  const auto group = processes.controlGroup(pid);
  if (!group || scopesAsked_.contains(*group)) return false;
  // A parent in the same group, or in one above or below it, makes this a child of the app.
  const auto parent = processes.parentProcessId(pid);
  const auto parentGroup = parent ? processes.controlGroup(*parent) : std::nullopt;
  if (parentGroup && (*parentGroup == *group || parentGroup->starts_with(*group + "/") ||
                      group->starts_with(*parentGroup + "/"))) {
    return false;
  }
  scopesAsked_.insert(*group);
  return learn(processes, pid, executable, Learning::became);
}

bool DesktopMatcher::learn(platform::ProcessTable& processes, int pid, std::string_view executable,
                           Learning how) {
  if (!active() || isProtectedExecutable(processes, pid, executable)) return false;
  std::optional<platform::OpenedFile> file;
  if (const auto reading =
          interpreters_.readingOf(processes, pid, executable, processes.programVersion(pid))) {
    file = openScript(processes, pid, *reading);
  } else if (!pathHolds(processes, pid, executable) ||
             (!SharedPrograms::isShared(executable) &&
              !SharedPrograms::isSystemCommand(executable))) {
    file = processes.openProgram(pid);
  }
  if (!file || otherPrograms_.contains(file->version().file)) return false;
  // A child is the app's while it runs as part of it; only one from the app's own folders is
  // the app wherever it runs, not a tool it happened to start.
  if (how == Learning::started && !inAppFolder(file->path())) return false;
  if (reader_ != nullptr && foreign_.shares(*reader_, *file, identities_)) return false;
  identities_.add(*file);
  return true;
}

}  // namespace kolvex
