#pragma once

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/exec/linux/FanotifyMounts.hpp"
#include "support/TempDir.hpp"

namespace kolvex::test {

// Everything a test of exec gating touches: a tmpfs that this process mounted in a mount
// namespace of its own. A mark on any file system of the machine would gate every exec of the
// machine, so the only targets a gate in a test gets are the tmpfs mounts below `root()`.
class GateSandbox {
 public:
  // Whether this process now has a mount namespace of its own, with nothing propagating out.
  // Done once per process, before the test starts any thread of its own.
  static bool enterOwnMountNamespace() {
    static const bool entered = [] {
      return ::unshare(CLONE_NEWNS) == 0 &&
             ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    }();
    return entered && namespaceOf("/proc/self/ns/mnt") != namespaceOf("/proc/1/ns/mnt");
  }

  GateSandbox() {
    // The file systems above must let other users reach the programs.
    ::chmod(dir_.path().c_str(), 0755);
    mounted_ = mountTmpfs(root());
  }
  ~GateSandbox() {
    for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
  }

  bool ready() const { return mounted_; }
  std::filesystem::path root() const { return dir_.path() / "gated"; }

  // A second tmpfs at `path` below root(), as a stick plugged in during a block.
  bool mountTmpfs(const std::filesystem::path& path) {
    std::filesystem::create_directories(path);
    if (::mount("kvx-gate-test", path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                "mode=0755,size=16m") != 0) {
      return false;
    }
    mounts_.push_back(path);
    struct statfs info {};
    return ::statfs(path.c_str(), &info) == 0 && info.f_type == 0x01021994;  // TMPFS_MAGIC
  }

  // The gate's only targets: this sandbox's tmpfs mounts, as the mount table shows them now.
  std::function<std::vector<platform::fanotify::MarkTarget>()> targets() const {
    return [prefix = root().string()] {
      std::ifstream in("/proc/self/mountinfo");
      std::stringstream table;
      table << in.rdbuf();
      std::vector<platform::fanotify::MarkTarget> ours;
      for (auto& target : platform::fanotify::execFileSystems(table.str())) {
        if (target.type == "tmpfs" && target.path.starts_with(prefix)) ours.push_back(target);
      }
      return ours;
    };
  }

  // A program: a shell script that exits with 0 (`tag` makes its content its own).
  std::filesystem::path program(const std::string& name, const std::string& tag = "",
                                const std::filesystem::path& where = {}) {
    const auto path = (where.empty() ? root() : where) / name;
    writeFile(path, "#!/bin/sh\n# " + tag + "\nexit 0\n");
    ::chmod(path.c_str(), 0755);
    return path;
  }

 private:
  static std::string namespaceOf(const char* link) {
    std::error_code error;
    return std::filesystem::read_symlink(link, error).string();
  }

  TempDir dir_;
  bool mounted_ = false;
  std::vector<std::filesystem::path> mounts_;
};

// Who runs a program: real and effective user IDs.
struct RunAs {
  uid_t real = 0;
  uid_t effective = 0;
};

// How an exec went: its errno (0 when the program ran and exited 0, -1 for another end) and
// how long the whole run took.
struct ExecOutcome {
  int error = -1;
  std::chrono::milliseconds took{0};
};

// Runs `program` as `who` in a child and waits for its end.
inline ExecOutcome runProgram(const std::filesystem::path& program, RunAs who) {
  const auto started = std::chrono::steady_clock::now();
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(report[0]);
    if (::setgroups(0, nullptr) == 0 && ::setresgid(65534, 65534, 65534) == 0 &&
        ::setresuid(who.real, who.effective, who.effective) == 0) {
      const char* argv[] = {program.c_str(), nullptr};
      ::execv(program.c_str(), const_cast<char**>(argv));
    }
    const int error = errno;
    [[maybe_unused]] const ssize_t written = ::write(report[1], &error, sizeof error);
    ::_exit(127);
  }
  ::close(report[1]);
  int error = 0;
  const ssize_t got = ::read(report[0], &error, sizeof error);
  ::close(report[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ExecOutcome outcome;
  outcome.took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  if (got == sizeof error) {
    outcome.error = error;
  } else {
    outcome.error = WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : -1;
  }
  return outcome;
}

}  // namespace kolvex::test
