#include "Commands.hpp"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>

#include "AppList.hpp"
#include "Spinner.hpp"
#include "client/ApplicationCatalogue.hpp"
#include "client/RunningFirefox.hpp"
#include "client/ServiceClient.hpp"
#include "client/ServiceRequests.hpp"
#include "commitment/FocusBlocklist.hpp"
#include "common/Time.hpp"
#include "platform/linux/LinuxFactories.hpp"
#include "protocol/OtherUserMessage.hpp"
#include "protocol/ServiceSocket.hpp"
#include "protocol/StartNote.hpp"

namespace kolvex::tarnlock {
namespace {

Outcome failed(std::string message) {
  return Outcome{.ok = false, .message = std::move(message)};
}

std::optional<Outcome> refuseRoot() {
  if (auto refusal = rootRefusal()) return failed(*refusal);
  return std::nullopt;
}

Result<client::ServiceClient> connect(const CommandLine& line) {
  return connectTo(line.socketPath);
}

// Adds the command line's apps and websites to `commitment`, whose own are kept: an app it has
// already is not added twice, and the websites come out in the form the service takes.
Result<void> addListed(const CommandLine& line, FocusCommitment& commitment) {
  auto applications = applicationsNamed(line.apps);
  if (!applications) return fail(applications.error());
  for (auto& application : *applications) {
    const bool known = std::ranges::any_of(commitment.applications, [&](const auto& listed) {
      return listed.bundleIdentifier == application.bundleIdentifier;
    });
    if (!known) commitment.applications.push_back(std::move(application));
  }
  auto text = websiteText(line.sites, line.sitesFiles);
  if (!text) return fail(text.error());
  for (const auto& domain : commitment.domains) *text += domain + "\n";
  // Refused here, an entry is named as typed; the service would refuse the whole list.
  auto domains = FocusBlocklist::sendableDomains(*text, !commitment.applications.empty());
  if (!domains) return fail(domains.error().toError());
  commitment.domains = std::move(*domains);
  return {};
}

Result<FocusCommitment> commitmentFrom(const CommandLine& line) {
  FocusCommitment commitment;
  if (auto listed = addListed(line, commitment); !listed) return fail(listed.error());
  commitment.id = platform::randomUuid();
  commitment.until = referenceSecondsNow() + *line.durationSeconds;
  return commitment;
}

// The caller's running block, with the end the service shows, or why there is none to grow.
Result<FocusCommitment> runningBlock(client::ServiceClient& client) {
  auto reply = [&] {
    Spinner spinner("Asking the blocker service...");
    return client.blockStatus();
  }();
  if (!reply) return fail(reply.error());
  if (auto block = client::replyCommitment(reply->data)) return *block;
  if (reply->message) return fail(client::clientError(*reply->message));
  return fail(client::clientError("No block is running. Start one with \"tarnlock start\"."));
}

// Said beside a block with websites for as long as a Firefox of this user runs that started
// before the block's policies were written.
std::optional<std::string> firefoxNotice(const std::optional<FocusCommitment>& block) {
  if (!block || block->domains.empty()) return std::nullopt;
  return client::firefoxRestartNotice(
      *block, client::firefoxMissesPolicies(*platform::makeLinuxProcessTable(), ::geteuid()));
}

// The answer to a start or an extend.
Outcome blockOutcome(const Result<wire::PairReply>& reply) {
  if (!reply) return failed(reply.error().message);
  if (!reply->data && !reply->message) return failed("The blocker service gave an empty answer.");
  // Data alone is a started block; a message means refused, or started but not cleanly, unless
  // it is the note of a clean start.
  Outcome outcome{.ok = reply->data && (!reply->message || isFileAloneNote(*reply->message)),
                  .block = client::replyCommitment(reply->data),
                  .message = reply->message};
  outcome.notice = firefoxNotice(outcome.block);
  return outcome;
}

// Sends what the running block grows into; `grow` changes the block as the service shows it.
Outcome runGrowth(const CommandLine& line,
                  const std::function<Result<void>(FocusCommitment&)>& grow) {
  if (auto root = refuseRoot()) return *root;
  auto client = connect(line);
  if (!client) return failed(client.error().message);
  auto block = runningBlock(*client);
  if (!block) return failed(block.error().message);
  if (auto grown = grow(*block); !grown) return failed(grown.error().message);
  Spinner spinner("Growing the block...");
  return blockOutcome(client->extendBlock(encodeCommitment(*block)));
}

std::optional<std::string> execDenialWords(client::ServiceClient& client) {
  const auto state = client.execDenial();
  // A failed query leaves the field out of the report instead of failing the status command.
  if (!state) return std::nullopt;
  switch (*state) {
    case 2:
      return "in force";
    case 1:
      return "not in force";
    default:
      return "unavailable";
  }
}


}  // namespace

// The service serves ordinary users only; saying so beats a closed connection.
std::optional<std::string> rootRefusal() {
  if (::geteuid() != 0) return std::nullopt;
  return "Run tarnlock as yourself, not as root: the blocker service serves ordinary users only.";
}

Result<client::ServiceClient> connectTo(const std::optional<std::string>& socketPath) {
  return client::ServiceClient::connect(socketPath.value_or(std::string(kServiceSocketPath)));
}

Result<std::string> websiteText(const std::vector<std::string>& sites,
                                const std::vector<std::string>& sitesFiles) {
  std::string text;
  for (const auto& site : sites) text += site + "\n";
  for (const auto& path : sitesFiles) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return fail(client::clientError("Can't read the websites file " + path + "."));
    std::ostringstream bytes;
    bytes << file.rdbuf();
    text += bytes.str() + "\n";
  }
  return text;
}

Result<std::vector<FocusApplication>> applicationsNamed(const std::vector<std::string>& apps) {
  std::vector<FocusApplication> applications;
  const auto folders = client::catalogueFolders(client::processEnvironment());
  for (const auto& app : apps) {
    auto application = client::findApplication(app, folders);
    if (!application) return fail(application.error());
    applications.push_back(std::move(*application));
  }
  return applications;
}

Outcome runStart(const CommandLine& line) {
  if (auto root = refuseRoot()) return *root;
  auto commitment = commitmentFrom(line);
  if (!commitment) return failed(commitment.error().message);
  auto client = connect(line);
  if (!client) return failed(client.error().message);
  auto reply = [&] {
    Spinner spinner("Starting the block...");
    return client->startBlock(encodeCommitment(*commitment));
  }();
  return blockOutcome(reply);
}

Outcome runExtend(const CommandLine& line) {
  return runGrowth(line, [&](FocusCommitment& block) -> Result<void> {
    block.until += *line.durationSeconds;
    return {};
  });
}

Outcome runAdd(const CommandLine& line) {
  return runGrowth(line, [&](FocusCommitment& block) { return addListed(line, block); });
}

Outcome runStatus(const CommandLine& line) {
  if (auto root = refuseRoot()) return *root;
  auto client = connect(line);
  if (!client) return failed(client.error().message);
  auto reply = [&] {
    Spinner spinner("Asking the blocker service...");
    return client->blockStatus();
  }();
  if (!reply) return failed(reply.error().message);
  auto block = client::replyCommitment(reply->data);
  const bool otherUser = !block && reply->message && isOtherUserMessage(*reply->message);
  auto notice = firefoxNotice(block);
  return Outcome{.ok = true,
                 .block = std::move(block),
                 .message = reply->message,
                 .reportsRunning = true,
                 .otherUser = otherUser,
                 .execDenial = execDenialWords(*client),
                 .notice = std::move(notice)};
}

int runApps(const CommandLine& line, const client::TerminalText& text) {
  const auto folders = client::catalogueFolders(client::processEnvironment());
  const auto entries =
      client::matchingApplications(client::listApplications(folders), line.appsWords);
  std::cout << (line.json ? appsJson(entries, !text.unicode()) : appsTable(entries, text));
  return 0;
}

Outcome runVersion(const CommandLine& line) {
  if (auto root = refuseRoot()) return *root;
  auto client = connect(line);
  if (!client) return failed(client.error().message);
  // This is the version the running service reports, not one built into this tool.
  auto version = client->blockerVersion();
  if (!version) return failed(version.error().message);
  return Outcome{.ok = true, .version = *version};
}

}  // namespace kolvex::tarnlock
