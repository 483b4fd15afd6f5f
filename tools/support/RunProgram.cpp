#include "RunProgram.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/system/linux/SpawnResources.hpp"

extern char** environ;

namespace kolvex::tools {
namespace {

// Standard input, output and error on the null device.
void quiet(platform::FileActions& actions) {
  ::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  ::posix_spawn_file_actions_adddup2(actions.get(), STDOUT_FILENO, STDERR_FILENO);
}

}  // namespace

Result<int> runProgram(const char* path, std::vector<std::string> arguments, ProgramOutput output) {
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  platform::FileActions actions;
  if (output == ProgramOutput::quiet) quiet(actions);
  pid_t pid = 0;
  if (const int error = ::posix_spawn(&pid, path, actions.get(), nullptr, argv.data(), environ)) {
    return fail(posixError(error, path));
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail(posixError(errno, "wait"));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace kolvex::tools
