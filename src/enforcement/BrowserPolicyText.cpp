#include "enforcement/BrowserPolicyText.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include "common/Json.hpp"

namespace kolvex {
namespace {

using nlohmann::json;

// Readable for an administrator who opens the file, ended by a line feed like any text file.
std::string policyText(const json& document) {
  return document.dump(2) + "\n";
}

// The administrator's document when it is one Firefox would read as policies, else nothing.
std::optional<json> administratorDocument(std::string_view text) {
  Result<json> parsed = parseJson(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  json& document = *parsed;
  if (!document.contains("policies")) return document;
  const json& policies = document["policies"];
  if (!policies.is_object()) return std::nullopt;
  if (policies.contains("WebsiteFilter")) {
    const json& filter = policies["WebsiteFilter"];
    if (!filter.is_object()) return std::nullopt;
    if (filter.contains("Block") && !filter["Block"].is_array()) return std::nullopt;
  }
  return document;
}

}  // namespace

std::string chromiumPolicyText(const std::vector<std::string>& domains) {
  return policyText(json{{"URLBlocklist", domains}, {"DnsOverHttpsMode", "off"}});
}

std::vector<std::string> firefoxBlockPatterns(const std::vector<std::string>& domains) {
  std::vector<std::string> patterns;
  patterns.reserve(domains.size());
  for (const auto& domain : domains) patterns.push_back("*://*." + domain + "/*");
  return patterns;
}

FirefoxPolicyMerge mergeFirefoxPolicies(std::optional<std::string_view> administratorText,
                                        const std::vector<std::string>& domains) {
  FirefoxPolicyMerge merge;
  json document = json::object();
  if (administratorText) {
    if (auto parsed = administratorDocument(*administratorText)) {
      document = std::move(*parsed);
    } else {
      merge.administratorTextIgnored = true;
    }
  }
  json& policies = document["policies"];
  if (policies.is_null()) policies = json::object();
  policies["DNSOverHTTPS"] = json{{"Enabled", false}, {"Locked", true}};
  json& block = policies["WebsiteFilter"]["Block"];
  if (block.is_null()) block = json::array();
  for (const auto& pattern : firefoxBlockPatterns(domains)) {
    if (std::find(block.begin(), block.end(), pattern) == block.end()) block.push_back(pattern);
  }
  merge.text = policyText(document);
  return merge;
}

}  // namespace kolvex
