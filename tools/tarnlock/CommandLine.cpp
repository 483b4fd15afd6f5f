#include "CommandLine.hpp"

#include <algorithm>
#include <map>

#include "Usage.hpp"
#include "client/Duration.hpp"

namespace kolvex::tarnlock {
namespace {

const std::map<std::string_view, Action>& commands() {
  static const std::map<std::string_view, Action> table{
      {"start", Action::start}, {"status", Action::status}, {"version", Action::version},
      {"apps", Action::apps},   {"extend", Action::extend}, {"add", Action::add}};
  return table;
}

bool takesValue(const std::string& name, Action action) {
  if (name == "--socket") return true;
  const bool lists = name == "--site" || name == "--sites-file" || name == "--app";
  switch (action) {
    case Action::start:
      return name == "--for" || lists;
    case Action::extend:
      return name == "--for";
    case Action::add:
      return lists;
    default:
      return false;
  }
}

Result<double> durationOf(const std::string& value) {
  const auto seconds = client::parseDuration(value);
  if (!seconds) {
    return fail(usage(quoted(value) + " is not a duration. Write it like 45m, 2h, 1h30m or 1:30."));
  }
  if (*seconds == 0) {
    return fail(usage(quoted(value) +
                      " is too short. Write a length above zero, like 45m, 2h, 1h30m or 1:30."));
  }
  return *seconds;
}

// One option and its value. --for and --socket hold one value: a second is a mistake, not a
// correction, since the user may not see which of the two counts.
Result<void> take(const std::string& name, const std::string& value, CommandLine& line) {
  const bool seen =
      (name == "--for" && line.durationSeconds) || (name == "--socket" && line.socketPath);
  if (seen) return fail(usage(name + " can be given only once."));
  if (name == "--for") {
    auto seconds = durationOf(value);
    if (!seconds) return fail(seconds.error());
    line.durationSeconds = *seconds;
  } else if (name == "--socket") {
    line.socketPath = value;
  } else if (name == "--site") {
    line.sites.push_back(value);
  } else if (name == "--sites-file") {
    line.sitesFiles.push_back(value);
  } else {
    line.apps.push_back(value);
  }
  return {};
}

bool isHelp(const std::string& argument) {
  return argument == "--help" || argument == "-h";
}

// The arguments after the command. False when --help among them asks for the help instead.
Result<bool> parseOptions(const std::vector<std::string>& arguments, CommandLine& line) {
  for (std::size_t at = 1; at < arguments.size(); ++at) {
    const std::string& argument = arguments[at];
    if (isHelp(argument)) return false;
    if (line.action == Action::apps && !argument.starts_with("-")) {
      line.appsWords.push_back(argument);
      continue;
    }
    const auto equals = argument.starts_with("--") ? argument.find('=') : std::string::npos;
    const std::string name = argument.substr(0, equals);
    if (name == "--json") {
      if (equals != std::string::npos) return fail(usage("--json takes no value."));
      line.json = true;
      continue;
    }
    if (!takesValue(name, line.action)) {
      return fail(usage(quoted(name) + " is not an option of this command."));
    }
    if (equals == std::string::npos && at + 1 >= arguments.size()) {
      return fail(usage(name + " needs a value."));
    }
    const std::string value =
        equals != std::string::npos ? argument.substr(equals + 1) : arguments[++at];
    if (auto taken = take(name, value, line); !taken) return fail(taken.error());
  }
  return true;
}

}  // namespace

Result<CommandLine> parseCommandLine(const std::vector<std::string>& arguments) {
  CommandLine line;
  if (arguments.empty()) {
    return fail(
        usage("Tell tarnlock what to do: start, status, extend, add, apps, plan or version."));
  }
  if (isHelp(arguments[0]) || arguments[0] == "help") return line;
  const auto command = commands().find(arguments[0]);
  if (command == commands().end()) {
    return fail(usage(quoted(arguments[0]) + " is not a tarnlock command."));
  }
  line.action = command->second;
  const auto parsed = parseOptions(arguments, line);
  if (!parsed) return fail(parsed.error());
  if (!*parsed) return CommandLine{};
  if (line.action == Action::start && !line.durationSeconds) {
    return fail(usage("Say how long the block lasts, for example --for 45m."));
  }
  if (line.action == Action::extend && !line.durationSeconds) {
    return fail(usage("Say how much time to add, for example --for 30m."));
  }
  if (line.action == Action::add && line.sites.empty() && line.sitesFiles.empty() &&
      line.apps.empty()) {
    return fail(usage("Say what to add, for example --site example.com or --app Firefox."));
  }
  return line;
}

bool asksForJson(const std::vector<std::string>& arguments) {
  // "--json=yes" is a mistake, but one made by someone who reads JSON.
  return std::ranges::any_of(arguments, [](const std::string& argument) {
    return argument == "--json" || argument.starts_with("--json=");
  });
}

}  // namespace kolvex::tarnlock
