#pragma once

#include "CommandLine.hpp"
#include "Report.hpp"

#include <optional>
#include <string>
#include <vector>

#include "client/ServiceClient.hpp"
#include "commitment/FocusCommitment.hpp"

namespace kolvex::tarnlock {

// Shared by the commands: the refusal for root (the service serves ordinary users only), the
// connection to the service, the website text of --site and --sites-file, and the apps of --app
// found as the menu shows them.
std::optional<std::string> rootRefusal();
Result<client::ServiceClient> connectTo(const std::optional<std::string>& socketPath);
Result<std::string> websiteText(const std::vector<std::string>& sites,
                                const std::vector<std::string>& sitesFiles);
Result<std::vector<FocusApplication>> applicationsNamed(const std::vector<std::string>& apps);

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
