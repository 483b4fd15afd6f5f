#include <map>

#include "PlanCommand.hpp"
#include "Usage.hpp"
#include "client/Duration.hpp"
#include "client/PlanText.hpp"

namespace kolvex::tarnlock {
namespace {

const std::map<std::string, PlanAction>& actions() {
  static const std::map<std::string, PlanAction> table{{"add", PlanAction::add},
                                                       {"list", PlanAction::list},
                                                       {"change", PlanAction::change},
                                                       {"remove", PlanAction::remove},
                                                       {"keep", PlanAction::keep}};
  return table;
}

bool shapes(PlanAction action) {
  return action == PlanAction::add || action == PlanAction::change;
}

bool takesValue(const std::string& name, PlanAction action) {
  if (name == "--socket") return true;
  return shapes(action) &&
         (name == "--name" || name == "--days" || name == "--at" || name == "--for" ||
          name == "--time-zone" || name == "--site" || name == "--sites-file" || name == "--app");
}

Result<int> lengthOf(const std::string& value) {
  const auto seconds = client::parseDuration(value);
  if (!seconds || *seconds <= 0)
    return fail(usage(quoted(value) + " is not a length. Write it like 45m, 3h or 1h30m."));
  if (*seconds > client::kLongestBlockSeconds)
    return fail(usage(quoted(value) + " is too long: a plan lasts at most 10 hours."));
  if (static_cast<long long>(*seconds) % 60 != 0)
    return fail(usage(quoted(value) + " is not a whole number of minutes."));
  return static_cast<int>(*seconds / 60);
}

// One option and its value; the single-valued ones only once.
Result<void> take(const std::string& name, const std::string& value, PlanCommandLine& line) {
  if (name == "--site") {
    line.sites.push_back(value);
  } else if (name == "--sites-file") {
    line.sitesFiles.push_back(value);
  } else if (name == "--app") {
    line.apps.push_back(value);
  } else if (name == "--socket") {
    if (line.socketPath) return fail(usage(name + " can be given only once."));
    line.socketPath = value;
  } else if (name == "--name") {
    if (line.name) return fail(usage(name + " can be given only once."));
    line.name = value;
  } else if (name == "--time-zone") {
    if (line.timeZone) return fail(usage(name + " can be given only once."));
    line.timeZone = value;
  } else if (name == "--days") {
    if (line.days) return fail(usage(name + " can be given only once."));
    line.days = client::parseDays(value);
    if (!line.days)
      return fail(usage(quoted(value) +
                        " are not days. Write them like mon-fri, mon,wed,fri or weekends."));
  } else if (name == "--at") {
    if (line.startMinute) return fail(usage(name + " can be given only once."));
    line.startMinute = client::parseTimeOfDay(value);
    if (!line.startMinute)
      return fail(usage(quoted(value) + " is not a time of day. Write it like 9:00 or 21:30."));
  } else {
    if (line.lengthMinutes) return fail(usage(name + " can be given only once."));
    auto minutes = lengthOf(value);
    if (!minutes) return fail(minutes.error());
    line.lengthMinutes = *minutes;
  }
  return {};
}

Result<void> checkComplete(const PlanCommandLine& line) {
  if (line.action == PlanAction::add) {
    if (!line.name) return fail(usage("Name the plan, for example --name Work."));
    if (!line.days)
      return fail(usage("Say on which days the plan starts, for example --days mon-fri."));
    if (!line.startMinute) return fail(usage("Say when the plan starts, for example --at 9:00."));
    if (!line.lengthMinutes)
      return fail(usage("Say how long the plan lasts, for example --for 3h."));
    if (line.sites.empty() && line.sitesFiles.empty() && line.apps.empty())
      return fail(usage("Add at least one website or app to the plan: --site or --app."));
  } else if (line.action != PlanAction::list && !line.target) {
    return fail(usage("Say which plan, by its name: tarnlock plan " +
                      std::string(line.action == PlanAction::change   ? "change"
                                  : line.action == PlanAction::remove ? "remove"
                                                                      : "keep") +
                      " NAME."));
  }
  return {};
}

}  // namespace

Result<PlanCommandLine> parsePlanCommandLine(const std::vector<std::string>& arguments) {
  PlanCommandLine line;
  if (arguments.empty())
    return fail(usage("Tell tarnlock what to do with plans: add, list, change, remove or keep."));
  if (arguments[0] == "--help" || arguments[0] == "-h" || arguments[0] == "help") {
    line.help = true;
    return line;
  }
  const auto action = actions().find(arguments[0]);
  if (action == actions().end())
    return fail(usage(quoted(arguments[0]) + " is not a plan command."));
  line.action = action->second;
  for (std::size_t at = 1; at < arguments.size(); ++at) {
    const std::string& argument = arguments[at];
    if (argument == "--help" || argument == "-h") {
      line.help = true;
      return line;
    }
    if (!argument.starts_with("-")) {
      if (line.action == PlanAction::add || line.action == PlanAction::list || line.target)
        return fail(usage(quoted(argument) + " is not an option of this command."));
      line.target = argument;
      continue;
    }
    const auto equals = argument.starts_with("--") ? argument.find('=') : std::string::npos;
    const std::string name = argument.substr(0, equals);
    if (name == "--json" ||
        (line.action == PlanAction::change && (name == "--no-sites" || name == "--no-apps"))) {
      if (equals != std::string::npos) return fail(usage(name + " takes no value."));
      if (name == "--json") line.json = true;
      if (name == "--no-sites") line.noSites = true;
      if (name == "--no-apps") line.noApps = true;
      continue;
    }
    if (!takesValue(name, line.action))
      return fail(usage(quoted(name) + " is not an option of this command."));
    if (equals == std::string::npos && at + 1 >= arguments.size())
      return fail(usage(name + " needs a value."));
    const std::string value =
        equals != std::string::npos ? argument.substr(equals + 1) : arguments[++at];
    if (auto taken = take(name, value, line); !taken) return fail(taken.error());
  }
  if (auto complete = checkComplete(line); !complete) return fail(complete.error());
  return line;
}

}  // namespace kolvex::tarnlock
