#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/Error.hpp"

namespace kolvex::tarnlock {

enum class Action { help, start, status, version, apps };

struct CommandLine {
  Action action = Action::help;
  bool json = false;
  std::optional<double> durationSeconds;  // start: --for
  std::vector<std::string> sites;         // start: --site, in the order given
  std::vector<std::string> sitesFiles;    // start: --sites-file
  std::vector<std::string> apps;          // start: --app
  std::optional<std::string> appsFilter;  // apps: the text to look for
  // Not in the help: the tests talk to a service on a temporary socket. An option rather
  // than an environment variable, so that it is visible where it is used and never
  // inherited by accident.
  std::optional<std::string> socketPath;
};

// The arguments after the program name. Fails with a message that says what to fix.
Result<CommandLine> parseCommandLine(const std::vector<std::string>& arguments);

std::string helpText();

}  // namespace kolvex::tarnlock
