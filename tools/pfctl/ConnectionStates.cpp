/*
 * Ends existing connections to an address by running the ss program and waiting for it.
 * killConnectionStates chooses the program and builds its filter; spawnQuietly starts it directly,
 * without a shell, discards its output and reduces its end to one number, of which only 0 counts
 * as success.
 */
#include "ConnectionStates.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <vector>

extern char** environ;

namespace kolvex::pf {
namespace {

constexpr std::array<const char*, 2> kSsPaths{"/usr/bin/ss", "/bin/ss"};

// `arguments` is taken by value because argv needs writable pointers, and the strings behind them
// must live until the spawn call returns.
Result<int> spawnQuietly(const char* path, std::vector<std::string> arguments) {
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  ::posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t pid = 0;
  const int error = ::posix_spawn(&pid, path, &actions, nullptr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return fail(posixError(error, std::string("pfctl: ") + path));
  int status = 0;
  // A signal can interrupt the wait; without the retry the child's status would be lost.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail(posixError(errno, "pfctl: wait"));
  }
  // Death by a signal becomes a nonzero status too, for example 128 + 9 = 137 for SIGKILL.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

Result<void> killConnectionStates(const std::string& address) {
  // ss reads "[addr]" as an IPv6 address without a port.
  const std::string peer = address.find(':') == std::string::npos ? address : "[" + address + "]";
  for (const char* path : kSsPaths) {
    // Only a path that cannot be executed leads to the next one; a failure of ss itself is final.
    if (::access(path, X_OK) != 0) continue;
    Result<int> status = spawnQuietly(path, {"ss", "-K", "dst", peer});
    if (!status) return fail(status.error());
    if (*status != 0) {
      return fail(blockerError("pfctl: ss exited with status " + std::to_string(*status)));
    }
    return {};
  }
  return fail(blockerError("pfctl: ss of iproute2 is not installed"));
}

}  // namespace kolvex::pf
