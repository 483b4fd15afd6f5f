#include "pfctl/FilterState.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "pfctl/NftScript.hpp"

namespace kolvex::pf {
namespace {

const std::string kDefaultRuleSet = "anchor \"com.apple/*\"\n";

// Just the first two anchors are direct children of com.apple; the nested and the foreign one must
// never show up as live. The second reference is the largest 64-bit value, which a JSON reader
// that goes through double would round.
FilterState blocking() {
  return FilterState{kDefaultRuleSet,
                     {{"com.apple/kolvex-tarnlock", {"203.0.113.10", "2001:db8::10"}},
                      {"com.apple/other", {"198.51.100.1"}},
                      {"com.apple/other/nested", {"192.0.2.99"}},
                      {"org.example", {"192.0.2.98"}}},
                     {7, 18446744073709551615u}};
}

TEST(PfFilterStateJson, ReadsBackWhatItWrote) {
  // Covers the empty state, a full one, and one with non-ASCII text, an anchor without addresses
  // and no references.
  for (const FilterState& state :
       {FilterState{}, blocking(), FilterState{"anchor \"é\"\n", {{"a", {}}}, {}}}) {
    const Result<FilterState> read = decodeFilterState(encodeFilterState(state));
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(*read, state);
  }
}

TEST(PfFilterStateJson, RefusesDamagedFiles) {
  // After the empty text and the wrong top-level type, each text is well-formed JSON with one
  // defect: a missing key, a wrong type, an address that is not numeric, an anchor name with a
  // space, or a reference that is negative or a string.
  for (const char* text : {
           "",
           "[]",
           R"({"anchors":{},"references":[]})",
           R"({"mainRuleSet":1,"anchors":{},"references":[]})",
           R"({"mainRuleSet":"","anchors":[],"references":[]})",
           R"({"mainRuleSet":"","anchors":{"a":"192.0.2.1"},"references":[]})",
           R"({"mainRuleSet":"","anchors":{"a":["192.0.2.1 } ; flush ruleset"]},"references":[]})",
           R"({"mainRuleSet":"","anchors":{"a":["example.com"]},"references":[]})",
           R"({"mainRuleSet":"","anchors":{"a b":[]},"references":[]})",
           R"({"mainRuleSet":"","anchors":{},"references":[-1]})",
           R"({"mainRuleSet":"","anchors":{},"references":["1"]})",
       }) {
    const Result<FilterState> read = decodeFilterState(text);
    ASSERT_FALSE(read) << text;
    EXPECT_TRUE(read.error().message.starts_with("pfctl: damaged state")) << text;
  }
}

struct LiveCase {
  std::string name;
  FilterState state;
  std::set<std::string> live;
  bool anchorsLive;
  friend void PrintTo(const LiveCase& c, std::ostream* out) { *out << c.name; }
};

class PfLiveAddresses : public testing::TestWithParam<LiveCase> {};

TEST_P(PfLiveAddresses, NeedAReferenceAndTheWildcardAnchor) {
  EXPECT_EQ(liveAddresses(GetParam().state), GetParam().live);
  EXPECT_EQ(anchorsLive(GetParam().state), GetParam().anchorsLive);
}

// Takes the state by value, so the caller's sample is not changed.
FilterState with(FilterState state, std::string ruleSet, std::set<std::uint64_t> references) {
  state.mainRuleSet = std::move(ruleSet);
  state.references = std::move(references);
  return state;
}

INSTANTIATE_TEST_SUITE_P(
    States, PfLiveAddresses,
    testing::Values(LiveCase{"ReferenceAndAnchor",
                             blocking(),
                             {"198.51.100.1", "2001:db8::10", "203.0.113.10"},
                             true},
                    LiveCase{"NoReference", with(blocking(), kDefaultRuleSet, {}), {}, false},
                    LiveCase{"NoMainRuleSet", with(blocking(), "", {7}), {}, false},
                    LiveCase{"MainRuleSetWithoutWildcard",
                             with(blocking(), "anchor \"com.apple\"\n", {7}),
                             {},
                             false},
                    LiveCase{"NothingLoaded", FilterState{kDefaultRuleSet, {}, {1}}, {}, false},
                    // A block whose websites resolved to nothing still has its names decided.
                    LiveCase{"EmptyAnchor",
                             FilterState{kDefaultRuleSet, {{"com.apple/kolvex-tarnlock", {}}}, {1}},
                             {},
                             true},
                    LiveCase{
                        "OnlyNestedAndForeignAnchors",
                        FilterState{kDefaultRuleSet,
                                    {{"com.apple/a/nested", {"192.0.2.1"}}, {"org.example", {}}},
                                    {1}},
                        {},
                        false}),
    [](const testing::TestParamInfo<LiveCase>& info) { return info.param.name; });

const std::string kReset = "add table inet kolvex_pf\ndelete table inet kolvex_pf\n";

TEST(PfNftScript, WithoutNamesReplacesTheAddressRulesOrRemovesTheTable) {
  EXPECT_EQ(nftScript({}, NameQueue::none), kReset);
  const std::string chain =
      "    ip daddr { 198.51.100.1, 203.0.113.10 } meta l4proto tcp reject with tcp reset\n"
      "    ip daddr { 198.51.100.1, 203.0.113.10 } reject\n"
      "    ip6 daddr { 2001:db8::1, 2001:db8::10 } meta l4proto tcp reject with tcp reset\n"
      "    ip6 daddr { 2001:db8::1, 2001:db8::10 } reject\n"
      "  }\n";
  EXPECT_EQ(
      nftScript({"2001:db8::10", "198.51.100.1", "203.0.113.10", "2001:db8::1"}, NameQueue::none),
      kReset +
          "table inet kolvex_pf {\n"
          "  chain output {\n"
          "    type filter hook output priority filter; policy accept;\n" +
          chain +
          "  chain forward {\n"
          "    type filter hook forward priority filter; policy accept;\n" +
          chain + "}\n");
}

// The lines of one chain of a script, without their indentation.
std::vector<std::string> chainLines(const std::string& script, const std::string& chain) {
  std::vector<std::string> lines;
  const auto begin = script.find("  chain " + chain + " {\n");
  if (begin == std::string::npos) return lines;
  std::size_t at = script.find('\n', begin) + 1;
  while (at < script.size()) {
    const auto end = script.find('\n', at);
    std::string line = script.substr(at, end - at);
    if (line == "  }") break;
    lines.push_back(line.substr(line.find_first_not_of(' ')));
    at = end + 1;
  }
  return lines;
}

TEST(PfNftScript, NamesAreDecidedOnBothHooksBeforeAndAfterTheAddressRules) {
  for (const NameQueue queue : {NameQueue::native, NameQueue::xtables}) {
    const std::string script = nftScript({"203.0.113.10"}, queue);
    const auto names = chainLines(script, "names");
    const bool native = queue == NameQueue::native;
    ASSERT_EQ(names.size(), native ? 2u : 1u);
    if (native) {
      EXPECT_EQ(names[0], "queue num 7411 bypass");
    }
    // Until the queue is reached, a block's address stays closed.
    EXPECT_EQ(names.back(), "meta mark and 0x00200000 == 0x00200000 reject with tcp reset");
    for (const char* hook : {"output", "forward"}) {
      const auto lines = chainLines(script, hook);
      ASSERT_EQ(lines.size(), 12u) << hook;
      EXPECT_EQ(lines[0],
                std::string("type filter hook ") + hook + " priority filter; policy accept;");
      // A new connection starts without a verdict, even on the ports of one that was reset.
      EXPECT_EQ(lines[1], "tcp flags & (syn | ack) == syn ct mark set ct mark and 0xff3fffff");
      // A connection that passed goes on at once; then the verdicts and the refused ones.
      EXPECT_EQ(lines[2],
                "ct mark and 0x00400000 == 0x00400000 meta mark and 0x01e00000 == 0x00000000 "
                "accept");
      EXPECT_EQ(lines[3],
                "meta mark and 0x01000000 == 0x01000000 meta mark set meta mark and "
                "0xfe1fffff accept");
      EXPECT_EQ(lines[4],
                "meta mark and 0x00400000 == 0x00400000 meta mark set meta mark and "
                "0xfe1fffff ct mark set ct mark or 0x00400000 accept");
      EXPECT_EQ(lines[5],
                "meta mark and 0x00800000 == 0x00800000 meta mark set meta mark and "
                "0xfe1fffff ct mark set ct mark or 0x00800000 reject with tcp reset");
      EXPECT_EQ(lines[6],
                "ct direction original ct mark and 0x00800000 == 0x00800000 meta "
                "l4proto tcp reject with tcp reset");
      EXPECT_EQ(lines[7],
                "ip daddr { 203.0.113.10 } tcp dport { 80, 443 } ct direction original "
                "ct state established meta mark set meta mark or 0x00200000 goto names");
      EXPECT_EQ(lines[8], "ip daddr { 203.0.113.10 } tcp dport { 80, 443 } accept");
      EXPECT_EQ(lines[9], "ip daddr { 203.0.113.10 } meta l4proto tcp reject with tcp reset");
      EXPECT_EQ(lines[10], "ip daddr { 203.0.113.10 } reject");
      EXPECT_EQ(lines[11],
                "meta l4proto tcp ct direction original ct state established goto names");
    }
  }
  // Live anchors without an address: every connection is still decided by name.
  EXPECT_EQ(chainLines(nftScript({}, NameQueue::xtables), "output").size(), 8u);
}

}  // namespace
}  // namespace kolvex::pf
