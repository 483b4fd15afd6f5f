#pragma once

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/apps/linux/CodeSignature.hpp"
#include "support/BuildPaths.hpp"

// Helpers for tests whose programs must pass the peer check: a directory chain that only root
// can write, signing with the built codesign tool, and running a program as another user.
namespace kolvex::test {

inline constexpr uid_t kNobody = 65534;

inline std::filesystem::path builtProgram(const std::filesystem::path& relative) {
  return std::filesystem::path(KOLVEX_BINARY_DIR) / relative;
}

// The Team ID the build signs with, as the tests must use it.
inline std::string buildTeamIdentifier() {
  const auto signature = platform::readCodeSignature(builtProgram("tools/tarnlock/tarnlock"));
  if (!signature || !signature->teamIdentifier) throw std::runtime_error("tarnlock is unsigned");
  return *signature->teamIdentifier;
}

// Root owns `path` and every directory above it, none is writable by group or others, and
// every user may pass through them.
inline bool isAnchoredPath(std::filesystem::path path) {
  for (;; path = path.parent_path()) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || info.st_uid != 0 || (info.st_mode & 022) != 0 ||
        (info.st_mode & S_IXOTH) == 0) {
      return false;
    }
    if (path == path.root_path()) return true;
  }
}

// A fresh root-owned directory (mode 0755) in a chain that passes the peer check, so programs
// copied into it are trusted, and every user can run them. It lies in the build directory when
// that chain qualifies and in /run otherwise; /tmp never does, being world-writable.
class AnchoredDir {
 public:
  AnchoredDir() {
    for (const auto& base :
         {std::filesystem::path(KOLVEX_BINARY_DIR), std::filesystem::path("/run")}) {
      if (!isAnchoredPath(base)) continue;
      std::string pattern = (base / "kolvex-anchored-XXXXXX").string();
      if (::mkdtemp(pattern.data()) == nullptr) continue;
      path_ = pattern;
      ::chmod(path_.c_str(), 0755);
      return;
    }
    throw std::runtime_error("no root-owned directory chain for signed test programs");
  }
  ~AnchoredDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  AnchoredDir(const AnchoredDir&) = delete;
  AnchoredDir& operator=(const AnchoredDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& relative) const {
    return path_ / relative;
  }

 private:
  std::filesystem::path path_;
};

struct ProgramRun {
  int status = -1;  // exit status, or -1 when it did not exit normally in time
  std::string output;
};

struct RunOptions {
  std::optional<uid_t> user{};     // run as this user (group nobody, no supplementary groups)
  bool withStandardError = false;  // capture standard error with standard output
  std::chrono::milliseconds timeout = std::chrono::seconds(30);  // then it is killed
};

// Runs `program` to its end with its standard output captured.
inline ProgramRun runProgram(const std::filesystem::path& program,
                             std::vector<std::string> arguments, const RunOptions& options = {}) {
  const auto& user = options.user;
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec.
    ::dup2(out[1], STDOUT_FILENO);
    if (options.withStandardError) ::dup2(out[1], STDERR_FILENO);
    if (user && (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
                 ::setresuid(*user, *user, *user) != 0)) {
      ::_exit(126);
    }
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ProgramRun run;
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd readable{out[0], POLLIN, 0};
    if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) <= 0) {
      ::kill(pid, SIGKILL);
      break;
    }
    char buffer[4096];
    const auto got = ::read(out[0], buffer, sizeof buffer);
    if (got <= 0) break;
    run.output.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// Signs `file` with the built codesign tool; nothing for `identifier` removes the signature.
inline bool codesign(const std::filesystem::path& file, std::optional<std::string> identifier,
                     const std::string& team = "") {
  std::vector<std::string> arguments{"--remove", file.string()};
  if (identifier)
    arguments = {"--sign", "--identifier", *identifier, "--team", team, file.string()};
  return runProgram(builtProgram("tools/codesign/codesign"), arguments).status == 0;
}

}  // namespace kolvex::test
