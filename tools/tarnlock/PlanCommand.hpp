#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "client/TerminalText.hpp"
#include "common/Error.hpp"

namespace kolvex::tarnlock {

enum class PlanAction { add, list, change, remove, keep };

// "tarnlock plan ...": what to do with which plan, and what the options set. For change, an
// option left out keeps what the plan has; --site or --app given replace the plan's list.
struct PlanCommandLine {
  PlanAction action = PlanAction::list;
  std::optional<std::string> target;  // change, remove, keep: the plan's name
  std::optional<std::string> name;
  std::optional<std::uint8_t> days;
  std::optional<int> startMinute;
  std::optional<int> lengthMinutes;
  std::optional<std::string> timeZone;
  std::vector<std::string> sites;
  std::vector<std::string> sitesFiles;
  std::vector<std::string> apps;
  bool noSites = false;  // change: the plan keeps no websites
  bool noApps = false;   // change: the plan keeps no apps
  bool json = false;
  bool help = false;
  std::optional<std::string> socketPath;
};

// The arguments after "plan". Fails with a sentence in the "Usage" domain.
Result<PlanCommandLine> parsePlanCommandLine(const std::vector<std::string>& arguments);

// Runs the command and prints its outcome; the exit status.
int runPlanCommand(const PlanCommandLine& line, const client::TerminalText& text);

std::string planHelpText();

}  // namespace kolvex::tarnlock
