#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/system/ToolLauncher.hpp"

namespace kolvex::test {

// One recorded tool run.
struct ToolRun {
  std::string path;
  std::vector<std::string> arguments;
  std::optional<std::string> input;
  bool mergeStandardError = false;

  bool operator==(const ToolRun&) const = default;
};

// Tools run in-process: every run is recorded, and answered by the most recently added rule
// that matches it (exit status 0 with no output when none does). Thread-safe, so a test can
// read the runs while a service thread makes them.
class FakeToolLauncher final : public platform::ToolLauncher {
 public:
  using Answer = std::function<Result<platform::ToolExit>(const platform::ToolRequest&)>;

  // Answers runs of `path` with exactly `arguments`.
  void on(std::string path, std::vector<std::string> arguments, Answer answer) {
    std::lock_guard lock(mutex_);
    rules_.push_back(Rule{std::move(path), std::move(arguments), std::move(answer)});
  }
  // Answers every run of `path` that no later rule answers.
  void onAny(std::string path, Answer answer) {
    std::lock_guard lock(mutex_);
    rules_.push_back(Rule{std::move(path), std::nullopt, std::move(answer)});
  }
  void answer(std::string path, std::vector<std::string> arguments, std::string output,
              int status = 0) {
    on(std::move(path), std::move(arguments),
       [exit = platform::ToolExit{status, false, std::move(output)}](const auto&) { return exit; });
  }
  // The run exits with `status` (a failed run for the tool runner).
  void failRun(std::string path, std::vector<std::string> arguments, int status = 1) {
    answer(std::move(path), std::move(arguments), "", status);
  }
  // The tool cannot be started at all.
  void failLaunch(std::string path, std::vector<std::string> arguments, Error error) {
    on(std::move(path), std::move(arguments),
       [error = std::move(error)](const auto&) -> Result<platform::ToolExit> {
         return std::unexpected(error);
       });
  }

  // A packet-filter tool whose main rule set evaluates the system's anchor and whose "-E"
  // hands out the tokens first, first + 1, ... on standard error.
  void scriptPfctl(const std::string& path, unsigned long long firstToken = 1000) {
    answer(path, {"-sr"}, "anchor \"com.apple/*\" all\n");
    on(path, {"-E"}, [next = firstToken](const platform::ToolRequest& request) mutable {
      const std::string token = std::to_string(next++);
      const std::string output = request.mergeStandardError
                                     ? "No ALTQ support in kernel\nToken : " + token + "\n"
                                     : std::string();
      return Result<platform::ToolExit>(platform::ToolExit{0, false, output});
    });
  }

  Result<platform::ToolExit> run(const platform::ToolRequest& request) override {
    std::lock_guard lock(mutex_);
    runs_.push_back(ToolRun{request.executablePath, request.arguments, request.input,
                            request.mergeStandardError});
    for (auto rule = rules_.rbegin(); rule != rules_.rend(); ++rule) {
      if (rule->path != request.executablePath) continue;
      if (rule->arguments && *rule->arguments != request.arguments) continue;
      // Called in place and under the lock, so a stateful answer keeps its progress.
      return rule->answer(request);
    }
    return platform::ToolExit{};
  }

  std::vector<ToolRun> runs() const {
    std::lock_guard lock(mutex_);
    return runs_;
  }
  // The argument lists of the runs of `path`, in order.
  std::vector<std::vector<std::string>> argumentsOf(const std::string& path) const {
    std::lock_guard lock(mutex_);
    std::vector<std::vector<std::string>> lists;
    for (const ToolRun& run : runs_)
      if (run.path == path) lists.push_back(run.arguments);
    return lists;
  }
  bool ran(const std::string& path, const std::vector<std::string>& arguments) const {
    for (const auto& list : argumentsOf(path))
      if (list == arguments) return true;
    return false;
  }
  void clearRuns() {
    std::lock_guard lock(mutex_);
    runs_.clear();
  }

 private:
  struct Rule {
    std::string path;
    std::optional<std::vector<std::string>> arguments;  // nothing: any
    Answer answer;
  };

  mutable std::mutex mutex_;
  std::vector<Rule> rules_;
  std::vector<ToolRun> runs_;
};

}  // namespace kolvex::test
