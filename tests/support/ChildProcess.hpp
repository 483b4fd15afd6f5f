#pragma once

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kolvex::test {

// How a child runs: its user and group IDs (set only when the caller is root) and whether it
// starts with SIGTERM ignored, a disposition that survives exec.
struct ChildOptions {
  std::optional<uid_t> realUid{};
  std::optional<uid_t> effectiveUid{};
  gid_t group = 65534;
  bool ignoreTerminate = false;
};

// A child process that runs an executable; killed and reaped when the object goes away, and
// killed by the kernel should the thread that started it end first (a crashed test leaves no
// strays). start() returns only once the exec has happened, so /proc already shows it.
class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(ChildProcess&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}
  ChildProcess& operator=(ChildProcess&& other) noexcept {
    std::swap(pid_, other.pid_);
    return *this;
  }
  ~ChildProcess() { stop(); }

  // The child, or an empty object (pid() == -1) when fork or exec failed.
  static ChildProcess start(const std::string& executable, std::vector<std::string> arguments,
                            const ChildOptions& options = {}) {
    std::vector<char*> argv{const_cast<char*>(executable.c_str())};
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    // The write end closes on a successful exec; an errno arrives through it otherwise.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return {};
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(report[0]);
      runChild(executable, argv.data(), options, parent, report[1]);
    }
    ::close(report[1]);
    ChildProcess child;
    child.pid_ = pid;
    int childErrno = 0;
    ssize_t got;
    do {
      got = ::read(report[0], &childErrno, sizeof childErrno);
    } while (got < 0 && errno == EINTR);
    ::close(report[0]);
    if (pid < 0 || got != 0) child.stop();
    return child;
  }

  pid_t pid() const { return pid_; }

  // The wait status once the child has ended, or nothing when it still runs after `timeout`.
  std::optional<int> waitForExit(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      int status = 0;
      if (pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return status;
      }
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  bool running() const {
    siginfo_t info{};
    return pid_ > 0 && ::waitid(P_PID, pid_, &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == 0;
  }

  // Kills and reaps the child; its wait status, or nothing when there was none.
  std::optional<int> stop() {
    if (pid_ <= 0) return std::nullopt;
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return status;
  }

 private:
  [[noreturn]] static void runChild(const std::string& executable, char** argv,
                                    const ChildOptions& options, pid_t parent, int report) {
    // Only async-signal-safe calls between fork and exec.
    if (options.ignoreTerminate) ::signal(SIGTERM, SIG_IGN);
    bool ok = true;
    if (options.effectiveUid || options.realUid) {
      const uid_t effective = options.effectiveUid.value_or(*options.realUid);
      const uid_t real = options.realUid.value_or(effective);
      ok = ::setgroups(0, nullptr) == 0 &&
           ::setresgid(options.group, options.group, options.group) == 0 &&
           ::setresuid(real, effective, effective) == 0;
    }
    // Set after the user change, which clears it; the parent may already be gone by then.
    ok = ok && ::prctl(PR_SET_PDEATHSIG, SIGKILL) == 0 && ::getppid() == parent;
    if (ok) ::execv(executable.c_str(), argv);
    const int error = errno;
    [[maybe_unused]] const ssize_t written = ::write(report, &error, sizeof error);
    ::_exit(127);
  }

  pid_t pid_ = -1;
};

// Whether a wait status says the child was ended by `signal`.
inline bool endedBy(const std::optional<int>& status, int signal) {
  return status && WIFSIGNALED(*status) && WTERMSIG(*status) == signal;
}

}  // namespace kolvex::test
