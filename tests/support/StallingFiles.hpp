#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/ChildProcess.hpp"

namespace kolvex::test {

// A process of `uid` that holds a write lease (F_SETLEASE F_WRLCK) on `path`, a file of that
// user's own, for as long as the object lives: every other open of the file for reading waits
// for the lease's holder to let go (the kernel's lease-break time, 45 s by default), unless it
// opens without blocking.
class LeaseHolder {
 public:
  LeaseHolder(const std::filesystem::path& path, uid_t uid) {
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return;
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(report[0]);
      int result = -1;
      if (::setresgid(uid, uid, uid) == 0 && ::setresuid(uid, uid, uid) == 0 &&
          ::prctl(PR_SET_PDEATHSIG, SIGKILL) == 0 && ::getppid() == parent) {
        // The break notice (SIGIO) is ignored: the holder never lets go on its own.
        ::signal(SIGIO, SIG_IGN);
        const int fd = ::open(path.c_str(), O_RDONLY);
        result = fd >= 0 ? ::fcntl(fd, F_SETLEASE, F_WRLCK) : -1;
      }
      [[maybe_unused]] const ssize_t written = ::write(report[1], &result, sizeof result);
      if (result == 0) {
        for (;;) ::pause();
      }
      ::_exit(1);
    }
    ::close(report[1]);
    int result = -1;
    held_ = pid_ > 0 && ::read(report[0], &result, sizeof result) == sizeof result && result == 0;
    ::close(report[0]);
  }
  ~LeaseHolder() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  LeaseHolder(const LeaseHolder&) = delete;
  LeaseHolder& operator=(const LeaseHolder&) = delete;

  bool held() const { return held_; }

 private:
  pid_t pid_ = -1;
  bool held_ = false;
};

// A FUSE mount (bindfs) of `source` at `mountPoint` that admits other users (allow_other), in
// the caller's mount namespace, whose server the test can stop: every request to it then waits
// until it goes on. Unmounted and ended with the object.
class StallingFuseMount {
 public:
  // `options` are bindfs's -o options beside allow_other; `as` runs the server as that user
  // (through fusermount, which a private /etc/fuse.conf of the namespace must allow).
  StallingFuseMount(const std::filesystem::path& source, const std::filesystem::path& mountPoint,
                    ChildOptions as = {})
      : mountPoint_(mountPoint) {
    std::filesystem::create_directories(mountPoint);
    server_ = ChildProcess::start(
        "/usr/bin/bindfs", {"-f", "-o", "allow_other", source.string(), mountPoint.string()}, as);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!(mounted_ = isFuseMount()) && std::chrono::steady_clock::now() < deadline &&
           server_.running()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~StallingFuseMount() {
    resume();
    ::umount2(mountPoint_.c_str(), MNT_DETACH);
    server_.stop();
  }
  StallingFuseMount(const StallingFuseMount&) = delete;
  StallingFuseMount& operator=(const StallingFuseMount&) = delete;

  bool mounted() const { return mounted_; }
  void stall() { ::kill(server_.pid(), SIGSTOP); }
  void resume() {
    if (server_.pid() > 0) ::kill(server_.pid(), SIGCONT);
  }
  // "major:minor" of the mount, as the mount table gives it.
  std::string device() const {
    struct stat status {};
    if (::stat(mountPoint_.c_str(), &status) != 0) return {};
    return std::to_string(major(status.st_dev)) + ":" + std::to_string(minor(status.st_dev));
  }

 private:
  bool isFuseMount() const {
    std::ifstream in("/proc/self/mountinfo");
    for (std::string line; std::getline(in, line);) {
      if (line.find(" " + mountPoint_.string() + " ") != std::string::npos &&
          line.find(" - fuse") != std::string::npos) {
        return true;
      }
    }
    return false;
  }

  std::filesystem::path mountPoint_;
  ChildProcess server_;
  bool mounted_ = false;
};

}  // namespace kolvex::test
