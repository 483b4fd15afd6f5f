#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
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

  // What the scripted packet-filter tool holds: each anchor's addresses and the enable
  // references. A test changes it to play someone who flushes the filter behind the service.
  struct PacketFilter {
    std::map<std::string, std::vector<std::string>> anchors;
    std::set<std::string> references;
  };

  // A packet-filter tool whose main rule set evaluates the system's anchor, whose "-E" hands
  // out the tokens first, first + 1, ... on standard error, and which lists the anchors and
  // references it was given ("-a NAME -sr", "-s References").
  std::shared_ptr<PacketFilter> scriptPfctl(const std::string& path,
                                            unsigned long long firstToken = 1000) {
    auto filter = std::make_shared<PacketFilter>();
    onAny(path, [filter](const platform::ToolRequest& request) {
      return Result<platform::ToolExit>(answerFilter(*filter, request));
    });
    answer(path, {"-sr"}, "anchor \"com.apple/*\" all\n");
    on(path, {"-E"}, [filter, next = firstToken](const platform::ToolRequest& request) mutable {
      const std::string token = std::to_string(next++);
      filter->references.insert(token);
      const std::string output = request.mergeStandardError
                                     ? "No ALTQ support in kernel\nToken : " + token + "\n"
                                     : std::string();
      return Result<platform::ToolExit>(platform::ToolExit{0, false, output});
    });
    return filter;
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

  static platform::ToolExit answerFilter(PacketFilter& filter,
                                         const platform::ToolRequest& request) {
    const auto& arguments = request.arguments;
    platform::ToolExit exit{};
    if (arguments.size() == 2 && arguments[0] == "-X") filter.references.erase(arguments[1]);
    if (arguments == std::vector<std::string>{"-s", "References"}) {
      exit.output = "TOKENS:\n";
      for (const auto& token : filter.references) exit.output += token + "\n";
    }
    if (arguments.size() != 3 && arguments.size() != 4) return exit;
    if (arguments[0] != "-a") return exit;
    auto& rules = filter.anchors[arguments[1]];
    if (arguments[2] == "-sr") {
      for (const auto& address : rules)
        exit.output += "block return out quick to " + address + "\n";
    } else if (arguments[2] == "-F") {
      rules.clear();
    } else if (arguments[2] == "-f") {
      rules.clear();
      std::istringstream lines(request.input.value_or(""));
      for (std::string line; std::getline(lines, line);) {
        if (const auto last = line.rfind(' '); last != std::string::npos)
          rules.push_back(line.substr(last + 1));
      }
    }
    return exit;
  }

  mutable std::mutex mutex_;
  std::vector<Rule> rules_;
  std::vector<ToolRun> runs_;
};

}  // namespace kolvex::test
