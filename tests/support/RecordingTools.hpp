#pragma once

#include <cstdio>
#include <filesystem>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/BuildPaths.hpp"
#include "support/TempDir.hpp"

namespace kolvex::test {

// One run of a recording tool: the name it ran as, its arguments and, when it had a pipe for
// standard input, what it read there.
struct RecordedRun {
  std::string tool;
  std::vector<std::string> arguments;
  std::optional<std::string> input;

  bool operator==(const RecordedRun&) const = default;
  friend std::ostream& operator<<(std::ostream& out, const RecordedRun& run) {
    out << run.tool;
    for (const auto& argument : run.arguments) out << " [" << argument << "]";
    if (run.input) out << " <<<[" << *run.input << "]";
    return out;
  }
};

// Real executables (tests/fixtures/tools/recording-tool) installed under tool names into one
// directory, recording their runs and answering from scenario files there. See the script for
// the format.
class RecordingTools {
 public:
  explicit RecordingTools(std::filesystem::path directory) : directory_(std::move(directory)) {
    for (const char* sub : {"runs", "answers", "seen"}) {
      std::filesystem::create_directories(directory_ / sub);
    }
    // A run without input inherits the test's standard input; /dev/null there keeps the
    // record of such a run free of input whatever the test was started with.
    if (std::freopen("/dev/null", "r", stdin) == nullptr) {
      throw std::runtime_error("cannot reopen standard input");
    }
  }

  // Installs the recording tool as `name` and returns its absolute path.
  std::string install(const std::string& name) const {
    const auto path = directory_ / name;
    std::filesystem::copy_file(KOLVEX_SOURCE_DIR "/tests/fixtures/tools/recording-tool", path,
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(path, std::filesystem::perms(0755));
    return path.string();
  }

  // Runs of `tool` with exactly `arguments` exit with `status` after printing `output`; with
  // `occurrence` k > 0 only the k-th such run does.
  void answer(const std::string& tool, const std::vector<std::string>& arguments, int status,
              const std::string& output = "", int occurrence = 0) const {
    std::string key = tool;
    for (const auto& argument : arguments) key += " " + argument;
    for (auto& c : key) {
      if (c == '/') c = '%';
    }
    if (occurrence > 0) key += "#" + std::to_string(occurrence);
    writeFile(directory_ / "answers" / key, std::to_string(status) + "\n" + output);
  }

  std::vector<RecordedRun> runs() const {
    std::vector<RecordedRun> runs;
    for (int n = 1; std::filesystem::exists(runFile(n, "tool")); ++n) {
      RecordedRun run{firstLine(readFile(runFile(n, "tool"))), lines(readFile(runFile(n, "args"))),
                      std::nullopt};
      if (std::filesystem::exists(runFile(n, "input"))) run.input = readFile(runFile(n, "input"));
      runs.push_back(std::move(run));
    }
    return runs;
  }

 private:
  std::filesystem::path runFile(int n, const char* kind) const {
    return directory_ / "runs" / (std::to_string(n) + "." + kind);
  }
  static std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::size_t start = 0;
    for (auto end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
      result.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    return result;
  }
  static std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

  std::filesystem::path directory_;
};

}  // namespace kolvex::test
