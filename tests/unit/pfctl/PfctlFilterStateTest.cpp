/*
 * Checks the three steps from stored filter state to nftables: reading and writing the state as
 * JSON, working out which addresses are live, and writing the nft script for them. The same sample
 * state serves the JSON and the live address tests. An address is live if an enable reference is
 * held, the main rule set has the wildcard anchor and the address sits in a direct child of
 * com.apple.
 */
#include "pfctl/FilterState.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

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
  // A set, so the order and duplicates of the anchors' lists play no part.
  std::set<std::string> live;
  friend void PrintTo(const LiveCase& c, std::ostream* out) { *out << c.name; }
};

class PfLiveAddresses : public testing::TestWithParam<LiveCase> {};

TEST_P(PfLiveAddresses, NeedAReferenceAndTheWildcardAnchor) {
  EXPECT_EQ(liveAddresses(GetParam().state), GetParam().live);
}

// Takes the state by value, so the caller's sample is not changed.
FilterState with(FilterState state, std::string ruleSet, std::set<std::uint64_t> references) {
  state.mainRuleSet = std::move(ruleSet);
  state.references = std::move(references);
  return state;
}

// The middle rows each take away one condition from the first and expect nothing: no reference, no
// main rule set, or an anchor line without the wildcard. The last meets both conditions but has no
// anchors loaded.
INSTANTIATE_TEST_SUITE_P(
    States, PfLiveAddresses,
    testing::Values(
        LiveCase{
            "ReferenceAndAnchor", blocking(), {"198.51.100.1", "2001:db8::10", "203.0.113.10"}},
        LiveCase{"NoReference", with(blocking(), kDefaultRuleSet, {}), {}},
        LiveCase{"NoMainRuleSet", with(blocking(), "", {7}), {}},
        LiveCase{"MainRuleSetWithoutWildcard", with(blocking(), "anchor \"com.apple\"\n", {7}), {}},
        LiveCase{"NothingLoaded", FilterState{kDefaultRuleSet, {}, {1}}, {}}),
    [](const testing::TestParamInfo<LiveCase>& info) { return info.param.name; });

TEST(PfNftScript, ReplacesTheTableOrRemovesIt) {
  // nft fails when it deletes a table that does not exist. Adding it first makes the delete work
  // whether or not the table was there.
  const std::string reset = "add table inet kolvex_pf\ndelete table inet kolvex_pf\n";
  EXPECT_EQ(nftScript({}), reset);
  // TCP gets its own rule before the general one; in the other order the plain reject would match
  // first and no reset would be sent. There are no ip6 lines because the set has no IPv6 address.
  EXPECT_EQ(nftScript({"203.0.113.10"}),
            reset +
                "table inet kolvex_pf {\n"
                "  chain output {\n"
                "    type filter hook output priority filter; policy accept;\n"
                "    ip daddr { 203.0.113.10 } meta l4proto tcp reject with tcp reset\n"
                "    ip daddr { 203.0.113.10 } reject\n"
                "  }\n"
                "}\n");
  // A mixed set is split by family, as one nft address set cannot hold both, and each part is in
  // sorted order.
  EXPECT_EQ(
      nftScript({"2001:db8::10", "198.51.100.1", "203.0.113.10", "2001:db8::1"}),
      reset +
          "table inet kolvex_pf {\n"
          "  chain output {\n"
          "    type filter hook output priority filter; policy accept;\n"
          "    ip daddr { 198.51.100.1, 203.0.113.10 } meta l4proto tcp reject with tcp reset\n"
          "    ip daddr { 198.51.100.1, 203.0.113.10 } reject\n"
          "    ip6 daddr { 2001:db8::1, 2001:db8::10 } meta l4proto tcp reject with tcp reset\n"
          "    ip6 daddr { 2001:db8::1, 2001:db8::10 } reject\n"
          "  }\n"
          "}\n");
}

}  // namespace
}  // namespace kolvex::pf
