// Flushes the host-name caches of this machine: systemd-resolved and nscd, where present.
// A cache that is absent or does not answer is no failure: there is then nothing to flush.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Flush {
  const char* executable;
  std::vector<std::string> arguments;  // argv, the name first
};

const std::array<Flush, 2> kFlushes{{
    {"/usr/bin/resolvectl", {"resolvectl", "flush-caches"}},
    {"/usr/sbin/nscd", {"nscd", "-i", "hosts"}},
}};

// Runs one flush to its end with its output sent to the null device.
void runQuietly(const Flush& flush) {
  std::vector<std::string> arguments = flush.arguments;
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  ::posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t pid = 0;
  const int error = ::posix_spawn(&pid, flush.executable, &actions, nullptr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || std::string(argv[1]) != "-flushcache") {
    std::fprintf(stderr, "usage: dscacheutil -flushcache\n");
    return 1;
  }
  for (const Flush& flush : kFlushes) {
    if (::access(flush.executable, X_OK) == 0) runQuietly(flush);
  }
  return 0;
}
