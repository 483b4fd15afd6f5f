#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/Error.hpp"

namespace kolvex::platform {

struct ToolRequest {
  std::string executablePath;          // absolute; never searched for, never given to a shell
  std::vector<std::string> arguments;  // argv[1..]
  std::optional<std::string> input;    // present (even empty): standard input is a pipe
  bool mergeStandardError = false;     // false: standard error goes to the null device
};

struct ToolExit {
  int status = 0;         // exit status, or the signal number when `signaled`
  bool signaled = false;  // ended by a signal
  std::string output;     // raw bytes of standard output (and standard error when merged)
};

// Starts a tool, feeds its input while collecting its output, and waits for it.
// Fails only when the tool cannot be started or its pipes fail, with the platform's error.
class ToolLauncher {
 public:
  virtual ~ToolLauncher() = default;
  virtual Result<ToolExit> run(const ToolRequest& request) = 0;
};

}  // namespace kolvex::platform
