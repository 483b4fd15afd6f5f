/*
 * Drives the enabling and clearing of the network block against recording tools and compares the
 * exact runs in order, with their arguments and input. Each case scripts what pfctl answers to
 * certain arguments, and the code under test goes as far as those answers let it. Enable cases
 * begin with a rule listing and end in a token or an error message. Clear cases begin with a hosts
 * file and an optional token, and also compare the hosts file that is left. Both kinds share one
 * fixture, whose tools and hosts file live in a temporary directory.
 */
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "enforcement/PacketFilter.hpp"
#include "platform/linux/LinuxFactories.hpp"
#include "support/RecordingTools.hpp"
#include "support/TempDir.hpp"

namespace kolvex {
namespace {

using test::RecordedRun;

// Has to stay above kFlushAnchor, which copies it: namespace-scope objects in one file are
// constructed in the order of their definitions.
const std::string kAnchor = "com.apple/kolvex-tarnlock";
// Only handed to the recording tool, which reads no file.
const std::string kPfConf = "/kolvex-test/pf.conf";
const std::string kCustom =
    "The system firewall has a custom configuration without the standard Apple anchor. Tarnlock "
    "hasn't started.";
// Expected when pfctl -E succeeds but yields no usable token: no token line, a first token line
// without a number, or a number past 64 bits. The enable run is still the last one recorded,
// because no connections are cut without a token.
const std::string kNoReference = "The firewall didn't return an enable reference.";
const std::string kSystemRules =
    "scrub-anchor \"com.apple/*\" all fragment reassemble\n"
    "anchor \"com.apple/*\" all\n";
// The clear cases append this to kHosts and expect kHosts back byte for byte, so removal has to
// take both marker lines along with the entries between them.
const std::string kSection =
    "# BEGIN KOLVEX TARNLOCK\n0.0.0.0 a.test\n:: a.test\n0.0.0.0 www.a.test\n:: www.a.test\n"
    "# END KOLVEX TARNLOCK\n";

// An answer of the recording pfctl: the k-th run (every run when 0) with `arguments` exits with
// `status` after printing `output`.
struct Answer {
  std::vector<std::string> arguments;
  int status = 0;
  std::string output = "";
  int occurrence = 0;
};

// An unset input differs from an empty one: a listing has no input, while load("") expects an
// empty rule text to have been sent.
RecordedRun pf(std::vector<std::string> arguments, std::optional<std::string> input = {}) {
  return {"pfctl", std::move(arguments), std::move(input)};
}
const RecordedRun kListRules = pf({"-sr"});
// Expected only after a blank rule listing. If this listing is blank too, the main rule set is
// loaded from kPfConf and the rules are listed a second time. If it has content, the configuration
// counts as custom and the sequence ends here.
const RecordedRun kListTranslation = pf({"-sn"});
const RecordedRun kEnable = pf({"-E"});
// The -a option confines the flush to the block's own anchor, so rules outside it stay loaded.
const RecordedRun kFlushAnchor = pf({"-a", kAnchor, "-F", "rules"});
// Follows a successful clean-up of the hosts file, so that names cached from the old entries are
// dropped. When the clean-up fails, neither of the two runs is expected.
const std::vector<RecordedRun> kFlushCaches = {{"dscacheutil", {"-flushcache"}, {}},
                                               {"killall", {"-HUP", "mDNSResponder"}, {}}};

// With "-f -" pfctl reads the rules from standard input, which is why the rule text is compared as
// the run's input and not as an argument.
RecordedRun load(std::string rules) {
  return pf({"-a", kAnchor, "-f", "-"}, std::move(rules));
}

std::vector<RecordedRun> concat(std::vector<std::vector<RecordedRun>> parts) {
  std::vector<RecordedRun> all;
  for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

class PacketFilter : public testing::Test {
 protected:
  // Only the tool programs are replaced. Files and process launching are those of the Linux
  // platform, so each recorded run is a real child process with real arguments and input.
  void SetUp() override {
    platform_.paths.pfctl = tools_.install("pfctl");
    platform_.paths.dscacheutil = tools_.install("dscacheutil");
    platform_.paths.killall = tools_.install("killall");
    platform_.paths.pfConf = kPfConf;
    platform_.paths.hostsFile = dir_ / "hosts";
    platform_.newUuid = [] { return platform::randomUuid(); };
    platform_.files = platform::makeLinuxFileSystem();
    platform_.tools = platform::makeLinuxToolLauncher();
  }

  // Has to be called before the code under test runs. The cases count on unscripted arguments
  // succeeding with no output: EmptyListingsLoadTheMainRuleSet scripts nothing for -sn or -f and
  // still expects the sequence to go on.
  void answer(const std::vector<Answer>& answers) {
    for (const auto& a : answers)
      tools_.answer("pfctl", a.arguments, a.status, a.output, a.occurrence);
  }

  // Declared before tools_, whose initializer uses its path. Members are destroyed in reverse, so
  // the directory also outlives the tools inside it.
  test::TempDir dir_;
  test::RecordingTools tools_{dir_ / "tools"};
  platform::Platform platform_;
};

// One scripted conversation with pfctl and its outcome. The answers decide how far the sequence
// gets, so the runs and the result have to be changed together with them.
struct EnableCase {
  const char* name;
  std::vector<Answer> answers;
  std::vector<std::string> addresses;
  std::vector<RecordedRun> runs;
  std::string result;  // the token, or the message of the error
  friend void PrintTo(const EnableCase& c, std::ostream* out) { *out << c.name; }
};

// Takes WithParamInterface instead of TestWithParam because PacketFilter already derives from
// testing::Test, and a second such base would be ambiguous.
class EnableFirewallBlock : public PacketFilter, public testing::WithParamInterface<EnableCase> {};

TEST_P(EnableFirewallBlock, RunsThePacketFilterToolInOrder) {
  const auto& c = GetParam();
  answer(c.answers);

  // Holds either the token or an error. The connections are cut only on success, so a failing
  // case's recorded runs end with the run that made it fail.
  const auto token = enableFirewallBlock(platform_, c.addresses);
  // As a start does once it has stored the token.
  if (token) cutConnections(platform_, c.addresses);

  EXPECT_EQ(token ? *token : token.error().message, c.result);
  EXPECT_EQ(tools_.runs(), c.runs);
}

const Answer kRules{{"-sr"}, 0, kSystemRules};
// The token line stands among other output, and only its number, 12345, may come back.
const Answer kToken{{"-E"}, 0, "No ALTQ support in kernel\npf enabled\nToken : 12345\n"};
// The text names the tool and its exit status, so the failing answers that expect it use status 1.
const std::string kFailed = "A system network rule couldn't be applied (pfctl, 1).";

// The runs after a passing configuration check for the given rule text, up to the enable run.
std::vector<RecordedRun> loadAndEnable(std::string rules) {
  // The anchor is loaded before the filter is enabled, so the block's rules are in place when the
  // reference is taken. A failed load leaves no reference to release.
  return {load(std::move(rules)), kEnable};
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, EnableFirewallBlock,
    testing::Values(
        EnableCase{"Ipv4AndIpv6",
                   {kRules, kToken},
                   {"192.0.2.1", "2001:db8::1"},
                   concat({{kListRules},
                           loadAndEnable("block return out quick to 192.0.2.1\n"
                                         "block return out quick to 2001:db8::1\n"),
                           {pf({"-k", "0.0.0.0/0", "-k", "192.0.2.1"}),
                            pf({"-k", "0.0.0.0/0", "-k", "2001:db8::1"}),
                            pf({"-k", "::/0", "-k", "2001:db8::1"})}}),
                   "12345"},
        EnableCase{"NoAddressesLoadsEmptyRules",
                   {kRules, kToken},
                   {},
                   concat({{kListRules}, loadAndEnable("")}),
                   "12345"},
        EnableCase{"StateKillFailuresIgnored",
                   {kRules,
                    kToken,
                    {{"-k", "0.0.0.0/0", "-k", "192.0.2.1"}, 1},
                    {{"-k", "0.0.0.0/0", "-k", "2001:db8::1"}, 1}},
                   {"192.0.2.1", "2001:db8::1"},
                   concat({{kListRules},
                           loadAndEnable("block return out quick to 192.0.2.1\n"
                                         "block return out quick to 2001:db8::1\n"),
                           {pf({"-k", "0.0.0.0/0", "-k", "192.0.2.1"}),
                            pf({"-k", "0.0.0.0/0", "-k", "2001:db8::1"}),
                            pf({"-k", "::/0", "-k", "2001:db8::1"})}}),
                   "12345"},
        EnableCase{"EmptyListingsLoadTheMainRuleSet",
                   {{{"-sr"}, 0, " \n\t\n", 1}, {{"-sr"}, 0, kSystemRules, 2}, kToken},
                   {"192.0.2.1"},
                   concat({{kListRules, kListTranslation, pf({"-f", kPfConf}), kListRules},
                           loadAndEnable("block return out quick to 192.0.2.1\n"),
                           {pf({"-k", "0.0.0.0/0", "-k", "192.0.2.1"})}}),
                   "12345"},
        EnableCase{"ReloadedListingWithoutAnchor",
                   {{{"-sr"}, 0, "", 1}, {{"-sr"}, 0, "pass all\n", 2}},
                   {"192.0.2.1"},
                   {kListRules, kListTranslation, pf({"-f", kPfConf}), kListRules},
                   kCustom},
        EnableCase{"TranslationRulesOnly",
                   {{{"-sr"}, 0, "\n"}, {{"-sn"}, 0, "nat on en0 from any to any -> (en0)\n"}},
                   {"192.0.2.1"},
                   {kListRules, kListTranslation},
                   kCustom},
        EnableCase{"ListingWithoutAnchor",
                   {{{"-sr"}, 0, "pass all\nanchor \"com.apple\" all\nanchor \"com.apple/\"\n"}},
                   {"192.0.2.1"},
                   {kListRules},
                   kCustom},
        EnableCase{"AnchorTextInsideALongerRule",
                   {{{"-sr"}, 0, "scrub-anchor \"com.apple/*\" all\n"}, kToken},
                   {},
                   concat({{kListRules}, loadAndEnable("")}),
                   "12345"},
        EnableCase{"NoTokenLine",
                   {kRules, {{"-E"}, 0, "pf enabled\n"}},
                   {"192.0.2.1"},
                   concat({{kListRules}, loadAndEnable("block return out quick to 192.0.2.1\n")}),
                   kNoReference},
        EnableCase{"FirstTokenLineWithoutNumber",
                   {kRules, {{"-E"}, 0, "Token :\nToken : 8\n"}},
                   {},
                   concat({{kListRules}, loadAndEnable("")}),
                   kNoReference},
        EnableCase{"TokenAboveUnsigned64",
                   {kRules, {{"-E"}, 0, "Token : 18446744073709551616\n"}},
                   {},
                   concat({{kListRules}, loadAndEnable("")}),
                   kNoReference},
        EnableCase{"LargestTokenWithPlus",
                   {kRules, {{"-E"}, 0, "Token : +18446744073709551615"}},
                   {},
                   concat({{kListRules}, loadAndEnable("")}),
                   "+18446744073709551615"}),
    [](const auto& info) { return std::string(info.param.name); });

// Lets each step fail in turn, and the expected runs stop at the failing one. ListRulesAgain uses
// occurrences 1 and 2 so that the first listing succeeds blank and only the second fails. In the
// Enable case pfctl prints a token but exits with 1, and the status decides.
INSTANTIATE_TEST_SUITE_P(
    FailingRuns, EnableFirewallBlock,
    testing::Values(EnableCase{"ListRules", {{{"-sr"}, 1}}, {"192.0.2.1"}, {kListRules}, kFailed},
                    EnableCase{"ListTranslation",
                               {{{"-sr"}, 0, ""}, {{"-sn"}, 1}},
                               {"192.0.2.1"},
                               {kListRules, kListTranslation},
                               kFailed},
                    EnableCase{"LoadMainRuleSet",
                               {{{"-sr"}, 0, ""}, {{"-f", kPfConf}, 1}},
                               {"192.0.2.1"},
                               {kListRules, kListTranslation, pf({"-f", kPfConf})},
                               kFailed},
                    EnableCase{"ListRulesAgain",
                               {{{"-sr"}, 0, "", 1}, {{"-sr"}, 1, "", 2}},
                               {"192.0.2.1"},
                               {kListRules, kListTranslation, pf({"-f", kPfConf}), kListRules},
                               kFailed},
                    EnableCase{"LoadAnchor",
                               {kRules, {{"-a", kAnchor, "-f", "-"}, 1}},
                               {"192.0.2.1"},
                               {kListRules, load("block return out quick to 192.0.2.1\n")},
                               kFailed},
                    EnableCase{"Enable",
                               {kRules, {{"-E"}, 1, "Token : 5\n"}},
                               {"192.0.2.1"},
                               concat({{kListRules},
                                       loadAndEnable("block return out quick to 192.0.2.1\n")}),
                               kFailed}),
    [](const auto& info) { return std::string(info.param.name); });

// One clean-up with the stored token, the pfctl answers and the hosts file as its inputs. Where
// the clean-up refuses the file, hostsAfter equals hosts.
struct ClearCase {
  const char* name;
  // Decides if a release run (-X) is expected. "42" and "+5" are passed on unchanged. No token, an
  // empty one, "12 " with its trailing space and 18446744073709551616 all lead to no release run,
  // and none of them counts as an error.
  std::optional<std::string> token;
  std::vector<Answer> answers;
  std::string hosts;  // the hosts file before
  std::vector<RecordedRun> runs;
  std::optional<std::string> error;
  std::string hostsAfter;
  friend void PrintTo(const ClearCase& c, std::ostream* out) { *out << c.name; }
};

class ClearNetworkBlock : public PacketFilter, public testing::WithParamInterface<ClearCase> {};

TEST_P(ClearNetworkBlock, AttemptsEveryStepAndReportsTheFirstFailure) {
  const auto& c = GetParam();
  answer(c.answers);
  test::writeFile(platform_.paths.hostsFile, c.hosts);

  const auto result = clearNetworkBlock(platform_, c.token);

  // Success becomes nullopt, so one comparison covers both an unexpected error and a missing one.
  EXPECT_EQ(result ? std::nullopt : std::optional(result.error().message), c.error);
  EXPECT_EQ(tools_.runs(), c.runs);
  EXPECT_EQ(test::readFile(platform_.paths.hostsFile), c.hostsAfter);
}

const std::string kHosts = "127.0.0.1 localhost\n";
// An end marker without its begin marker. The clean-up can't tell what belongs to the section, so
// it has to refuse and leave the file as it is.
const std::string kIncompleteHosts = kHosts + "# END KOLVEX TARNLOCK\n";
const std::string kIncomplete = "Kolvex's hosts section is incomplete; no changes were made.";

// Shows which failures stop what. A failed anchor flush is reported, yet the release, the hosts
// clean-up and the cache flush still happen. A failed release is not reported at all. A failed
// hosts clean-up drops the cache flush. If the anchor flush and the clean-up both fail, the
// anchor's message wins because it came first.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClearNetworkBlock,
    testing::Values(ClearCase{"NoToken",
                              std::nullopt,
                              {},
                              kHosts + kSection,
                              concat({{kFlushAnchor}, kFlushCaches}),
                              std::nullopt,
                              kHosts},
                    ClearCase{"Token",
                              "42",
                              {},
                              kHosts + kSection,
                              concat({{kFlushAnchor, pf({"-X", "42"})}, kFlushCaches}),
                              std::nullopt,
                              kHosts},
                    ClearCase{"TokenWithPlus",
                              "+5",
                              {},
                              kHosts,
                              concat({{kFlushAnchor, pf({"-X", "+5"})}, kFlushCaches}),
                              std::nullopt,
                              kHosts},
                    ClearCase{"EmptyToken",
                              "",
                              {},
                              kHosts,
                              concat({{kFlushAnchor}, kFlushCaches}),
                              std::nullopt,
                              kHosts},
                    ClearCase{"MalformedToken",
                              "12 ",
                              {},
                              kHosts,
                              concat({{kFlushAnchor}, kFlushCaches}),
                              std::nullopt,
                              kHosts},
                    ClearCase{"TokenAboveUnsigned64",
                              "18446744073709551616",
                              {},
                              kHosts,
                              concat({{kFlushAnchor}, kFlushCaches}),
                              std::nullopt,
                              kHosts},
                    ClearCase{"ReleaseFailureIgnored",
                              "42",
                              {{{"-X", "42"}, 1}},
                              kHosts + kSection,
                              concat({{kFlushAnchor, pf({"-X", "42"})}, kFlushCaches}),
                              std::nullopt,
                              kHosts},
                    ClearCase{"AnchorFlushFails",
                              "42",
                              {{{"-a", kAnchor, "-F", "rules"}, 1}},
                              kHosts + kSection,
                              concat({{kFlushAnchor, pf({"-X", "42"})}, kFlushCaches}),
                              kFailed,
                              kHosts},
                    ClearCase{"HostsCleanUpFails",
                              "42",
                              {},
                              kIncompleteHosts,
                              {kFlushAnchor, pf({"-X", "42"})},
                              kIncomplete,
                              kIncompleteHosts},
                    ClearCase{"BothFailReportsTheAnchorFlush",
                              std::nullopt,
                              {{{"-a", kAnchor, "-F", "rules"}, 1}},
                              kIncompleteHosts,
                              {kFlushAnchor},
                              kFailed,
                              kIncompleteHosts}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kolvex
