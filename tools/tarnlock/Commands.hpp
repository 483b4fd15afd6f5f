#pragma once

#include "CommandLine.hpp"
#include "Report.hpp"

namespace kolvex::tarnlock {

// Each command talks to the service and says how it went; nothing is printed here.
Outcome runStart(const CommandLine& line);
Outcome runStatus(const CommandLine& line);
Outcome runVersion(const CommandLine& line);

}  // namespace kolvex::tarnlock
