#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

// The command line of the dynamic loader run as a program ("ld-linux [OPTIONS] PROGRAM ..."), as
// the loader itself reads it.
namespace kolvex::platform {

struct LoaderCommand {
  std::size_t program = 0;           // index of the program's word
  std::optional<std::string> argv0;  // --argv0: what the program is given as its own name
};

// The program the loader runs; nothing when it runs none (--list, --verify, --help, a missing
// word) or when `arguments` is empty.
std::optional<LoaderCommand> loaderCommandOf(const std::vector<std::string>& arguments);

// The arguments as the program run by the loader sees them: its own name first, then its
// words. Nothing when the loader runs no program.
std::optional<std::vector<std::string>> loadedProgramArguments(
    const std::vector<std::string>& arguments);

}  // namespace kolvex::platform
