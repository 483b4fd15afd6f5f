/*
 * Turns the arguments after the program name into a CommandLine, and holds the help text. The
 * first argument picks the action; the rest are read from left to right, and an option that takes
 * a value consumes the argument after it. Which options are accepted depends on the action, so the
 * action has to be known before the loop starts. Parsing stops at the first mistake, and its
 * message points the user to the help.
 */
#include "CommandLine.hpp"

#include <map>

#include "client/Duration.hpp"

namespace kolvex::tarnlock {
namespace {

Error usage(std::string message) {
  return Error{"Usage", 1, message + "\nRun \"tarnlock --help\" to see how to use tarnlock."};
}

// The keys are views of string literals, so they stay valid as long as the table. The word "help"
// is missing because parseCommandLine deals with it before the lookup.
const std::map<std::string_view, Action>& commands() {
  static const std::map<std::string_view, Action> table{{"start", Action::start},
                                                        {"status", Action::status},
                                                        {"version", Action::version},
                                                        {"apps", Action::apps}};
  return table;
}

// One "--name value" pair of the start command; false when `name` is not such an option.
bool takeStartOption(const std::string& name, const std::string& value, CommandLine& line) {
  // Values are appended, so repeating an option adds to its list instead of replacing it.
  if (name == "--site")
    line.sites.push_back(value);
  else if (name == "--sites-file")
    line.sitesFiles.push_back(value);
  else if (name == "--app")
    line.apps.push_back(value);
  else
    return false;
  return true;
}

}  // namespace

Result<CommandLine> parseCommandLine(const std::vector<std::string>& arguments) {
  CommandLine line;
  if (arguments.empty()) {
    return fail(usage("Tell tarnlock what to do: start, status, apps or version."));
  }
  // The default action is help, so returning the untouched line is the request for help. An empty
  // argument list, in contrast, is an error.
  if (arguments[0] == "--help" || arguments[0] == "-h" || arguments[0] == "help") return line;
  const auto command = commands().find(arguments[0]);
  if (command == commands().end()) {
    return fail(usage("\"" + arguments[0] + "\" is not a tarnlock command."));
  }
  line.action = command->second;
  for (std::size_t at = 1; at < arguments.size(); ++at) {
    const std::string& name = arguments[at];
    // A help flag discards whatever was parsed before it, but mistakes are met in order: "start
    // --bogus --help" fails on --bogus.
    if (name == "--help" || name == "-h") return CommandLine{};
    if (name == "--json") {
      line.json = true;
      continue;
    }
    // The first bare word becomes the filter. A second one falls through to the option check and
    // is refused, so a filter with spaces has to be quoted in the shell.
    if (line.action == Action::apps && !name.starts_with("-") && !line.appsFilter) {
      line.appsFilter = name;
      continue;
    }
    // --socket goes with every command and the other four with start alone, so "status --for 45m"
    // is refused.
    const bool takesValue =
        name == "--socket" ||
        (line.action == Action::start &&
         (name == "--for" || name == "--site" || name == "--sites-file" || name == "--app"));
    if (!takesValue) return fail(usage("\"" + name + "\" is not an option of this command."));
    // Guards the read below. The following argument is taken whatever it looks like: "--site
    // --help" makes "--help" the website.
    if (at + 1 >= arguments.size()) return fail(usage(name + " needs a value."));
    // Advancing the index here keeps the loop from reading the value as an option of its own.
    const std::string& value = arguments[++at];
    if (name == "--socket") {
      line.socketPath = value;
    } else if (name == "--for") {
      // A repeated --for overwrites the earlier one, so the last duration counts. An unreadable
      // one is refused at once, even if a good one follows.
      line.durationSeconds = client::parseDuration(value);
      if (!line.durationSeconds) {
        return fail(
            usage("\"" + value + "\" is not a duration. Write it like 45m, 2h, 1h30m or 1:30."));
      }
    } else {
      // The result can be ignored: takesValue has let through just the three names this function
      // knows.
      takeStartOption(name, value, line);
    }
  }
  // Checked after the loop because --for may stand at any position. runStart relies on this check
  // when it reads the duration. Whether there is a website or an app to block is not checked here.
  if (line.action == Action::start && !line.durationSeconds) {
    return fail(usage("Say how long the block lasts, for example --for 45m."));
  }
  return line;
}

// A raw string, so line breaks and quotes appear as typed. The usage lines repeat by hand what
// parseCommandLine accepts, so a new option or command has to be added in both places.
std::string helpText() {
  return R"(tarnlock: keep distracting websites and apps out of reach for a while.

A block lasts until the time you choose is up, at most 10 hours. It cannot be
stopped early, not even by restarting the computer: choose the time with care.
While it runs, the listed websites stop loading in every browser and program,
and the listed apps are closed whenever they are opened.

Usage:
  tarnlock start --for DURATION [--site WEBSITE]... [--sites-file FILE]... [--app APP]... [--json]
  tarnlock status [--json]
  tarnlock apps [TEXT] [--json]
  tarnlock version [--json]
  tarnlock --help

Commands:
  start     Start a block now.
  status    Show whether a block is running, what it blocks and how long it has left.
  apps      List the apps you can block, with their name, ID, kind and file:
            those of the desktop menu, and the bundles in ~/Applications and
            /Applications. With TEXT, only those whose name or ID contains
            it. Apps marked "protected" always stay available.
  version   Show the version of the blocker service.

Options of start:
  --for DURATION      How long the block lasts: 45m, 2h, 1h30m, 90s, 1:30,
                      "2 hours", "90 min" or "1 h 30 min". A number without a
                      unit counts minutes. At most 10 hours.
  --site WEBSITE      A website to block, such as example.com or a full address
                      like https://www.example.com/news. Repeat it for more.
                      International names may be typed as they are written,
                      such as bücher.de.
  --sites-file FILE   A file listing websites, separated by spaces, commas or
                      line breaks. May be given more than once.
  --app APP           An app to keep closed: its name as the menu shows it
                      (Firefox), its desktop ID (org.mozilla.firefox), its
                      .desktop file, or a bundle folder ending in .app.
                      Repeat it for more.

Options of every command:
  --json              Print the outcome as one JSON object, for scripts.
  --help              Show this help.

Examples:
  tarnlock start --for 45m --site example.com --site news.example.org
  tarnlock start --for 2h --sites-file ~/distractions.txt --app Firefox
  tarnlock apps chat
  tarnlock status

Run tarnlock as yourself, not as root: the blocker service serves ordinary
users only, and shows a block only to the user who started it.

Exit status: 0 when the request succeeded, 1 otherwise.
)";
}

}  // namespace kolvex::tarnlock
