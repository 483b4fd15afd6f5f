#pragma once

#include "CommandLine.hpp"
#include "Report.hpp"

namespace kolvex::tarnlock {

// Each command talks to the service and says how it went; nothing is printed here.
Outcome runStart(const CommandLine& line);
Outcome runStatus(const CommandLine& line);
// Grow the running block: by `--for` more time, or by the websites and apps listed.
Outcome runExtend(const CommandLine& line);
Outcome runAdd(const CommandLine& line);
Outcome runVersion(const CommandLine& line);
// Prints the apps that can be blocked, in the form `text` can show; asks nothing of the
// service. The exit status.
int runApps(const CommandLine& line, const client::TerminalText& text);

}  // namespace kolvex::tarnlock
