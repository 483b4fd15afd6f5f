#include "enforcement/BrowserPolicyText.hpp"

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
  if (document.contains("policies") && !document["policies"].is_object()) return std::nullopt;
  return std::move(document);
}

// Firefox's preferences that let it look up Encrypted Client Hello configurations, off and
// locked. Firefox takes `Preferences` as an object or as the text of one; a value of any other
// kind is one Firefox ignores, and gives way to ours.
void turnEncryptedHelloOff(json& policies) {
  json& preferences = policies["Preferences"];
  if (preferences.is_string()) {
    Result<json> parsed = parseJson(preferences.get<std::string>());
    preferences = parsed && parsed->is_object() ? std::move(*parsed) : json::object();
  } else if (!preferences.is_object()) {
    preferences = json::object();
  }
  for (const char* name : {"network.dns.echconfig.enabled", "network.dns.http3_echconfig.enabled"})
    preferences[name] = json{{"Value", false}, {"Status", "locked"}};
}

}  // namespace

std::string chromiumPolicyText(const std::vector<std::string>& domains) {
  return policyText(json{{"URLBlocklist", domains},
                         {"DnsOverHttpsMode", "off"},
                         {"EncryptedClientHelloEnabled", false}});
}

std::string firefoxEsrPreferenceText() {
  return "// KolvexBlocker: Encrypted Client Hello off while a block's websites are in force.\n"
         "// Removed at the end of the block.\n"
         "pref(\"security.tls.ech.grease_probability\", 0, locked);\n"
         "pref(\"network.dns.echconfig.enabled\", false, locked);\n"
         "pref(\"network.dns.http3_echconfig.enabled\", false, locked);\n";
}

FirefoxPolicyMerge mergeFirefoxPolicies(std::optional<std::string_view> administratorText) {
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
  turnEncryptedHelloOff(policies);
  merge.text = policyText(document);
  return merge;
}

}  // namespace kolvex
