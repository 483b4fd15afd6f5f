#include "enforcement/ToolRunner.hpp"

#include <filesystem>

#include "common/Utf8.hpp"

namespace kolvex {
namespace {

// Only the enable run prints what it hands back (the token) on standard error, and it is the
// only run whose whole argument list is "-E", whatever the executable.
bool collectsStandardError(const std::vector<std::string>& arguments) {
  return arguments.size() == 1 && arguments.front() == "-E";
}

// The number shown for a run that did not exit with status 0. A tool ended by a signal shows
// 128 plus the signal number, the shell's convention, so it is never mistaken for success and
// stays apart from the small statuses the tools exit with themselves.
int shownStatus(const platform::ToolExit& exit) {
  return exit.signaled ? 128 + exit.status : exit.status;
}

Error failedRun(const std::string& executablePath, int status) {
  const std::string tool = std::filesystem::path(executablePath).filename().string();
  return blockerError("A system network rule couldn't be applied (" + tool + ", " +
                      std::to_string(status) + ").");
}

}  // namespace

Result<std::string> runTool(platform::ToolLauncher& launcher, const std::string& executablePath,
                            const std::vector<std::string>& arguments,
                            const std::optional<std::string>& input) {
  const platform::ToolRequest request{
      .executablePath = executablePath,
      .arguments = arguments,
      .input = input,
      .mergeStandardError = collectsStandardError(arguments),
  };
  auto exit = launcher.run(request);
  if (!exit) return fail(exit.error());
  if (exit->signaled || exit->status != 0)
    return fail(failedRun(executablePath, shownStatus(*exit)));
  return decodeUtf8Lossy(exit->output);
}

}  // namespace kolvex
