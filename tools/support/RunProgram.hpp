#pragma once

#include <string>
#include <vector>

#include "common/Error.hpp"

// Runs a program of the system to its end for the tools: by absolute path with an argument
// list, never through a shell.
namespace kolvex::tools {

enum class ProgramOutput {
  quiet,     // standard input, output and error on the null device
  inherited  // the tool's own
};

// Runs `path` with `arguments` (argv, the name first) and waits for it; its exit status, or
// 128 + the signal that ended it. Fails only when it cannot be started or waited for.
Result<int> runProgram(const char* path, std::vector<std::string> arguments, ProgramOutput output);

}  // namespace kolvex::tools
