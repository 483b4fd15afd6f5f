#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <string_view>
#include <utility>

#include "platform/system/Descriptor.hpp"
#include "platform/system/linux/LinuxToolLauncher.hpp"
#include "platform/system/linux/PipeExchange.hpp"
#include "platform/system/linux/SpawnResources.hpp"

extern char** environ;

namespace kolvex::platform {
namespace {

struct Pipe {
  Descriptor read;
  Descriptor write;
};

// A descriptor below 3 would collide with the child's standard streams when the file actions
// install them, so such a descriptor is moved up (this happens when the service itself runs
// with a standard stream closed).
Result<Descriptor> aboveStandardStreams(Descriptor fd) {
  if (fd.get() > STDERR_FILENO) return fd;
  const int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (moved < 0) return fail(posixError(errno, "pipe"));
  return Descriptor(moved);
}

Result<Pipe> makePipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return fail(posixError(errno, "pipe"));
  Descriptor readEnd(ends[0]);
  Descriptor writeEnd(ends[1]);
  auto read = aboveStandardStreams(std::move(readEnd));
  if (!read) return fail(read.error());
  auto write = aboveStandardStreams(std::move(writeEnd));
  if (!write) return fail(write.error());
  return Pipe{std::move(*read), std::move(*write)};
}

Result<void> setNonBlocking(const Descriptor& fd) {
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) != 0)
    return fail(posixError(errno, "pipe"));
  return {};
}

// The child starts with every signal at its default action and none blocked: the calling
// thread blocks SIGPIPE during a run, and a signal ignored by the service would otherwise stay
// ignored across exec.
int prepareAttributes(SpawnAttributes& attributes) {
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  if (int error = ::posix_spawnattr_setsigmask(attributes.get(), &none)) return error;
  if (int error = ::posix_spawnattr_setsigdefault(attributes.get(), &all)) return error;
  return ::posix_spawnattr_setflags(attributes.get(),
                                    POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

// Standard output (and standard error when merged) into the output pipe, standard error to the
// null device otherwise, standard input from the input pipe when there is one. Every other
// descriptor is closed in the child, whoever opened it without O_CLOEXEC.
int prepareFileActions(FileActions& actions, const Pipe& output, const Pipe* input,
                       bool mergeStandardError) {
  auto* a = actions.get();
  if (input != nullptr) {
    if (int error = ::posix_spawn_file_actions_adddup2(a, input->read.get(), STDIN_FILENO))
      return error;
  }
  if (int error = ::posix_spawn_file_actions_adddup2(a, output.write.get(), STDOUT_FILENO))
    return error;
  if (mergeStandardError) {
    if (int error = ::posix_spawn_file_actions_adddup2(a, output.write.get(), STDERR_FILENO))
      return error;
  } else {
    if (int error = ::posix_spawn_file_actions_addopen(a, STDERR_FILENO, "/dev/null", O_WRONLY, 0))
      return error;
  }
  return ::posix_spawn_file_actions_addclosefrom_np(a, STDERR_FILENO + 1);
}

std::vector<char*> argumentVector(const ToolRequest& request) {
  std::vector<char*> argv;
  argv.reserve(request.arguments.size() + 2);
  argv.push_back(const_cast<char*>(request.executablePath.c_str()));
  for (const std::string& argument : request.arguments)
    argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  return argv;
}

Result<pid_t> spawn(const ToolRequest& request, const Pipe& output, const Pipe* input) {
  FileActions actions;
  SpawnAttributes attributes;
  const std::string context = "launch " + request.executablePath;
  if (int error = prepareFileActions(actions, output, input, request.mergeStandardError))
    return fail(posixError(error, context));
  if (int error = prepareAttributes(attributes)) return fail(posixError(error, context));
  std::vector<char*> argv = argumentVector(request);
  pid_t pid = -1;
  // posix_spawn reports a failed exec (missing file, no permission) through its return value.
  if (int error = ::posix_spawn(&pid, request.executablePath.c_str(), actions.get(),
                                attributes.get(), argv.data(), environ))
    return fail(posixError(error, context));
  return pid;
}

Result<int> waitForExit(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail(posixError(errno, "wait"));
  }
  return status;
}

ToolExit toolExit(int status, std::string output) {
  if (WIFSIGNALED(status)) return ToolExit{WTERMSIG(status), true, std::move(output)};
  return ToolExit{WEXITSTATUS(status), false, std::move(output)};
}

class LinuxToolLauncher final : public ToolLauncher {
 public:
  Result<ToolExit> run(const ToolRequest& request) override {
    SigpipeBlock sigpipe;
    auto output = makePipe();
    if (!output) return fail(output.error());
    std::optional<Pipe> input;
    if (request.input) {
      auto made = makePipe();
      if (!made) return fail(made.error());
      if (auto nonBlocking = setNonBlocking(made->write); !nonBlocking)
        return fail(nonBlocking.error());
      input = std::move(*made);
    }

    auto pid = spawn(request, *output, input ? &*input : nullptr);
    if (!pid) return fail(pid.error());
    // Only the child may hold these ends, or the tool would never see the end of its input
    // and we would never see the end of its output.
    output->write.reset();
    Descriptor inputEnd;
    if (input) {
      input->read.reset();
      inputEnd = std::move(input->write);
    }

    const std::string_view inputText = request.input ? std::string_view(*request.input) : "";
    auto collected =
        PipeExchange(std::move(inputEnd), inputText, std::move(output->read), sigpipe).run();
    // Whatever happened to the pipes, the child is reaped here. Our pipe ends are closed by now,
    // so a tool still writing meets a closed pipe and cannot block on us.
    auto status = waitForExit(*pid);
    if (!collected) return fail(collected.error());
    if (!status) return fail(status.error());
    return toolExit(*status, std::move(*collected));
  }
};

}  // namespace

std::shared_ptr<ToolLauncher> makeLinuxToolLauncher() {
  return std::make_shared<LinuxToolLauncher>();
}

}  // namespace kolvex::platform
