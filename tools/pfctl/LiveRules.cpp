#include "LiveRules.hpp"

#include <nlohmann/json.hpp>

#include "AnchorRules.hpp"
#include "common/Json.hpp"

namespace kolvex::pf {
namespace {

using nlohmann::json;

bool isOutputChain(const json& chain) {
  return chain.is_object() && chain.value("hook", "") == "output" && chain.contains("name");
}

// The destination addresses a match expression compares with, if it is one.
std::set<std::string> destinations(const json& expression) {
  std::set<std::string> addresses;
  const json* match = expression.contains("match") ? &expression.at("match") : nullptr;
  if (match == nullptr || !match->is_object() || match->value("op", "") != "==") return addresses;
  const json& left = match->value("left", json::object());
  const json& payload = left.is_object() ? left.value("payload", json::object()) : json::object();
  if (!payload.is_object() || payload.value("field", "") != "daddr") return addresses;
  const json& right = match->value("right", json());
  const json& items = right.is_object() ? right.value("set", json::array()) : json::array({right});
  for (const json& item : items) {
    if (!item.is_string()) continue;  // prefixes and ranges are none of this tool's
    if (auto address = canonicalAddress(item.get<std::string>())) addresses.insert(*address);
  }
  return addresses;
}

std::set<std::string> rejectedBy(const json& rule) {
  const json& expressions = rule.value("expr", json::array());
  if (!expressions.is_array()) return {};
  bool rejects = false;
  std::set<std::string> matched;
  for (const json& expression : expressions) {
    if (!expression.is_object()) continue;
    if (expression.contains("reject")) rejects = true;
    matched.merge(destinations(expression));
  }
  return rejects ? matched : std::set<std::string>{};
}

}  // namespace

Result<std::set<std::string>> rejectedAddresses(std::string_view text) {
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return std::set<std::string>{};
  const Result<json> listing = parseJson(text);
  if (!listing) {
    return fail(blockerError("pfctl: unreadable nftables listing: " + listing.error().message));
  }
  try {
    const json& objects = listing->at("nftables");
    std::set<std::string> outputChains;
    for (const json& object : objects) {
      if (object.contains("chain") && isOutputChain(object.at("chain"))) {
        outputChains.insert(object.at("chain").at("name").get<std::string>());
      }
    }
    std::set<std::string> rejected;
    for (const json& object : objects) {
      if (!object.contains("rule")) continue;
      const json& rule = object.at("rule");
      if (!outputChains.contains(rule.value("chain", ""))) continue;
      rejected.merge(rejectedBy(rule));
    }
    return rejected;
  } catch (const json::exception& error) {
    return fail(blockerError(std::string("pfctl: unreadable nftables listing: ") + error.what()));
  }
}

}  // namespace kolvex::pf
