#pragma once

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace kolvex::test {

// Where the unified control group hierarchy is mounted, or nothing.
inline std::optional<std::filesystem::path> unifiedHierarchy() {
  std::ifstream mounts("/proc/self/mountinfo");
  std::string line;
  while (std::getline(mounts, line)) {
    // "... <mount point> <options> - <type> <source> ..."
    std::istringstream words(line);
    std::vector<std::string> fields;
    for (std::string word; words >> word;) fields.push_back(word);
    const auto dash = std::find(fields.begin(), fields.end(), "-");
    if (fields.size() > 4 && dash != fields.end() && dash + 1 != fields.end() &&
        *(dash + 1) == "cgroup2") {
      return fields[4];
    }
  }
  return std::nullopt;
}

// Real control groups, named as systemd names application units, below one group of the test;
// removed when the test ends (after its processes, which are declared later, are gone).
class ControlGroups {
 public:
  explicit ControlGroups(std::filesystem::path root)
      : base_(root / ("kolvex-test-" + std::to_string(::getpid()))) {
    std::error_code error;
    std::filesystem::create_directory(base_, error);
    usable_ = !error;
  }
  ~ControlGroups() {
    for (auto unit = units_.rbegin(); unit != units_.rend(); ++unit) ::rmdir(unit->c_str());
    ::rmdir(base_.c_str());
  }
  bool usable() const { return usable_; }

  // Moves `pid` into the group `unit`, made on first use.
  bool move(pid_t pid, const std::string& unit) {
    const auto group = base_ / unit;
    std::error_code error;
    if (std::filesystem::create_directory(group, error)) units_.push_back(group);
    std::ofstream procs(group / "cgroup.procs");
    procs << pid << std::flush;
    return procs.good();
  }

 private:
  std::filesystem::path base_;
  std::vector<std::filesystem::path> units_;
  bool usable_ = false;
};

}  // namespace kolvex::test
