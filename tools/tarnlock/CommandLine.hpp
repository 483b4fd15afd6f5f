#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/Error.hpp"

namespace kolvex::tarnlock {

enum class Action { help, start, status, version, apps, extend, add };

struct CommandLine {
  Action action = Action::help;
  bool json = false;
  std::optional<double> durationSeconds;  // start and extend: --for
  std::vector<std::string> sites;         // start and add: --site, in the order given
  std::vector<std::string> sitesFiles;    // start and add: --sites-file
  std::vector<std::string> apps;          // start and add: --app
  std::vector<std::string> appsWords;     // apps: the words to look for, all of them
  // The tests talk to a service on a temporary socket. An option rather than an environment
  // variable, so that it is visible where it is used and never inherited by accident.
  std::optional<std::string> socketPath;
};

// The arguments after the program name, in the GNU forms: "--name value" or "--name=value".
// Fails with a sentence that says what to fix, in the "Usage" domain.
Result<CommandLine> parseCommandLine(const std::vector<std::string>& arguments);

// Whether the arguments ask for JSON, so that even a mistake in them is told in JSON.
bool asksForJson(const std::vector<std::string>& arguments);

// Said after a usage mistake in plain words.
inline constexpr std::string_view kHelpHint = "Run \"tarnlock --help\" to see how to use tarnlock.";

std::string helpText();

}  // namespace kolvex::tarnlock
