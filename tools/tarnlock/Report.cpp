/*
 * Puts results into words, as sentences for people or as one JSON line for scripts. The current
 * time is passed in, and it must come from the same clock as the block's end, because the time
 * left is their difference.
 */
#include "Report.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "client/TimeTexts.hpp"

namespace kolvex::tarnlock {
namespace {

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) out += (out.empty() ? "" : ", ") + item;
  return out;
}

}  // namespace

std::string describeBlock(const FocusCommitment& block, double now) {
  std::string text = "Tarnlock is running until " + client::localTimeText(block.until, now) + " (" +
                     client::timeLeftText(block.until - now) + ").\n";
  // A line is left out when its list is empty, so a block of apps alone has no line about
  // websites.
  if (!block.domains.empty()) text += "Websites blocked: " + joined(block.domains) + "\n";
  std::vector<std::string> names;
  for (const auto& application : block.applications) names.push_back(application.name);
  if (!names.empty()) text += "Apps kept closed: " + joined(names) + "\n";
  return text;
}

std::string outcomeJson(const Outcome& outcome, double now) {
  nlohmann::json json{{"ok", outcome.ok}};
  // The key is written just for outcomes that report on it: false means no block, while a missing
  // key means the command did not ask.
  if (outcome.reportsRunning) json["running"] = outcome.block.has_value();
  if (outcome.block) {
    json["commitment"] = commitmentToJson(*outcome.block);
    // Never negative: an end of 100 seen at 103 gives 0, not -3.
    json["secondsLeft"] = std::max(0.0, outcome.block->until - now);
  }
  // Optional parts become keys when they are set, so a script has to test for their presence.
  if (outcome.message) json["message"] = *outcome.message;
  if (outcome.version) json["version"] = *outcome.version;
  if (outcome.execDenial) json["execDenial"] = *outcome.execDenial;
  // Replacement characters instead of an exception for text that is not UTF-8.
  return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace kolvex::tarnlock
