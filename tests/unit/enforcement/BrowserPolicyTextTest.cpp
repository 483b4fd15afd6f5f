#include "enforcement/BrowserPolicyText.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>

#include "enforcement/BrowserPolicyRecord.hpp"
#include "enforcement/HostsSection.hpp"

namespace kolvex {
namespace {

using nlohmann::json;

TEST(ChromiumPolicyText, BlocksEveryDomainAndTurnsDnsOverHttpsAndEncryptedHelloOff) {
  const auto policy = json::parse(chromiumPolicyText({"example.com", "xn--bcher-kva.test"}));
  EXPECT_EQ(policy, (json{{"URLBlocklist", {"example.com", "xn--bcher-kva.test"}},
                          {"DnsOverHttpsMode", "off"},
                          {"EncryptedClientHelloEnabled", false}}));
}

// Firefox ESR takes "pref(name, value, locked);" lines; each preference locked, so that a user's
// own about:config or user.js cannot turn it back on.
TEST(FirefoxEsrPreferenceText, LocksEncryptedHelloAndItsGreaseOff) {
  const auto text = firefoxEsrPreferenceText();
  for (const char* line : {"pref(\"security.tls.ech.grease_probability\", 0, locked);\n",
                           "pref(\"network.dns.echconfig.enabled\", false, locked);\n",
                           "pref(\"network.dns.http3_echconfig.enabled\", false, locked);\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line;
  EXPECT_EQ(text.back(), '\n');
}

struct MergeCase {
  const char* name;
  std::optional<std::string> administrator;
  json expected;
  bool ignored;
  friend void PrintTo(const MergeCase& c, std::ostream* out) { *out << c.name; }
};

class MergeFirefoxPolicies : public testing::TestWithParam<MergeCase> {};

TEST_P(MergeFirefoxPolicies, AddsTheBlocksPoliciesToTheAdministrators) {
  const auto& c = GetParam();
  const auto merge = mergeFirefoxPolicies(
      c.administrator ? std::optional<std::string_view>(*c.administrator) : std::nullopt);
  EXPECT_EQ(json::parse(merge.text), c.expected);
  EXPECT_EQ(merge.administratorTextIgnored, c.ignored);
}

const json kDoh = {{"Enabled", false}, {"Locked", true}};
const json kOff = {{"Value", false}, {"Status", "locked"}};
const json kEchOff = {{"network.dns.echconfig.enabled", kOff},
                      {"network.dns.http3_echconfig.enabled", kOff}};
const json kOnlyOurs = {{"policies", {{"DNSOverHTTPS", kDoh}, {"Preferences", kEchOff}}}};
json withPreference(const char* name, json value) {
  json preferences = kEchOff;
  preferences[name] = std::move(value);
  return {{"policies", {{"DNSOverHTTPS", kDoh}, {"Preferences", preferences}}}};
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MergeFirefoxPolicies,
    testing::Values(
        MergeCase{"absent", std::nullopt, kOnlyOurs, false},
        MergeCase{"emptyObject", "{}", kOnlyOurs, false},
        MergeCase{
            "otherPoliciesAndKeysKept",
            R"({"policies": {"DisableTelemetry": true}, "comment": "ours"})",
            {{"comment", "ours"},
             {"policies",
              {{"DisableTelemetry", true}, {"DNSOverHTTPS", kDoh}, {"Preferences", kEchOff}}}},
            false},
        MergeCase{"theirDnsOverHttpsReplaced",
                  R"({"policies": {"DNSOverHTTPS": {"Enabled": true, "Fallback": false}}})",
                  kOnlyOurs, false},
        MergeCase{"theirPreferenceKept",
                  R"({"policies": {"Preferences": {"browser.startup.page": 3}}})",
                  withPreference("browser.startup.page", 3), false},
        MergeCase{"theirEchPreferenceReplaced",
                  R"({"policies": {"Preferences": {"network.dns.echconfig.enabled": true}}})",
                  kOnlyOurs, false},
        MergeCase{"theirPreferencesAsText",
                  R"({"policies": {"Preferences": "{\"browser.startup.page\": 3}"}})",
                  withPreference("browser.startup.page", 3), false},
        MergeCase{"theirPreferencesUnreadable", R"({"policies": {"Preferences": [1]}})", kOnlyOurs,
                  false},
        MergeCase{"theirWebsiteFilterKeptAsItIs",
                  R"({"policies": {"WebsiteFilter": {"Block": "not a list"}}})",
                  {{"policies",
                    {{"DNSOverHTTPS", kDoh},
                     {"Preferences", kEchOff},
                     {"WebsiteFilter", {{"Block", "not a list"}}}}}},
                  false},
        MergeCase{"notJson", "{\"policies\":", kOnlyOurs, true},
        MergeCase{"anArray", "[]", kOnlyOurs, true},
        MergeCase{"policiesNotAnObject", R"({"policies": true})", kOnlyOurs, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HostsNamesFor, AddsFirefoxsCanaryNameInBothFormsOnceWhileThereAreDomains) {
  EXPECT_EQ(hostsNamesFor({}), std::vector<std::string>{});
  EXPECT_EQ(hostsNamesFor({"a.test", "b.test"}),
            (std::vector<std::string>{"a.test", "b.test", "use-application-dns.net",
                                      "use-application-dns.net."}));
  EXPECT_EQ(hostsNamesFor({"use-application-dns.net"}),
            (std::vector<std::string>{"use-application-dns.net", "use-application-dns.net."}));
}

// ---- the record of what was written ----

TEST(BrowserPolicyRecord, RoundTripsAnyBytesOfTheAdministrator) {
  std::string binary;
  for (int byte = 0; byte < 256; ++byte) binary.push_back(static_cast<char>(byte));
  const BrowserPolicyRecord record{
      {{"/etc/firefox/policies/policies.json", "{\"policies\": {}}\n",
        platform::FoundFile{binary, 04640, 7, 5}},
       {"/etc/chromium/policies/managed/kolvex-tarnlock.json", "{}\n", std::nullopt}},
      {"/etc/chromium", "/etc/chromium/policies"}};
  const auto decoded = decodeBrowserPolicyRecord(encodeBrowserPolicyRecord(record));
  ASSERT_TRUE(decoded) << decoded.error().message;
  EXPECT_EQ(*decoded, record);
}

class MalformedRecord : public testing::TestWithParam<const char*> {};

TEST_P(MalformedRecord, IsRefused) {
  EXPECT_FALSE(decodeBrowserPolicyRecord(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedRecord,
    testing::Values("", "[]", R"({"files": []})",
                    R"({"files": [{"path": "/a"}], "directories": []})",
                    R"({"files": [], "directories": [1]})",
                    R"({"files": [{"path": "/a", "bytes": "", "original": {"bytes": [256],
                        "mode": 420, "owner": 0, "group": 0}}], "directories": []})",
                    R"({"files": [{"path": "/a", "bytes": "", "original": {"bytes": [],
                        "mode": 420, "owner": -1, "group": 0}}], "directories": []})"));

}  // namespace
}  // namespace kolvex
