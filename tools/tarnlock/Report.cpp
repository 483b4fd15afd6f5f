#include "Report.hpp"

#include <algorithm>

#include "client/TimeTexts.hpp"
#include "common/Joined.hpp"

namespace kolvex::tarnlock {

std::string describeBlock(const FocusCommitment& block, double now,
                          const client::TerminalText& terminal) {
  std::string text = "Tarnlock is running until " + client::localTimeText(block.until, now) + " (" +
                     client::timeLeftText(block.until - now) + ").\n";
  std::vector<std::string> domains;
  for (const auto& domain : block.domains) domains.push_back(terminal.domain(domain));
  if (!domains.empty()) text += "Websites blocked: " + joined(domains, ", ") + "\n";
  std::vector<std::string> names;
  for (const auto& application : block.applications) names.push_back(application.name);
  if (!names.empty()) text += "Apps kept closed: " + joined(names, ", ") + "\n";
  return text;
}

std::string jsonLine(const nlohmann::json& json, bool asciiOnly) {
  // Replacement characters instead of an exception for text that is not UTF-8.
  return json.dump(-1, ' ', asciiOnly, nlohmann::json::error_handler_t::replace) + "\n";
}

std::string outcomeJson(const Outcome& outcome, double now, bool asciiOnly) {
  nlohmann::json json{{"ok", outcome.ok}};
  if (outcome.reportsRunning) {
    json["running"] = outcome.block.has_value() || outcome.otherUser;
    json["otherUser"] = outcome.otherUser;
  }
  if (outcome.block) {
    json["commitment"] = commitmentToJson(*outcome.block);
    json["secondsLeft"] = std::max(0.0, outcome.block->until - now);
  }
  if (outcome.message) json["message"] = *outcome.message;
  if (outcome.version) json["version"] = *outcome.version;
  if (outcome.execDenial) json["execDenial"] = *outcome.execDenial;
  if (outcome.notice) json["notice"] = *outcome.notice;
  return jsonLine(json, asciiOnly);
}

}  // namespace kolvex::tarnlock
