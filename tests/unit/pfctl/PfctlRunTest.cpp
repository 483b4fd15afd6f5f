#include "pfctl/PfctlRun.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace kolvex::pf {
namespace {

const std::string kAnchor = "com.apple/kolvex-tarnlock";

// Runs commands one after the other on one state, with tokens taken from a fixed list.
class PfctlSequence : public testing::Test {
 protected:
  Result<CommandOutcome> run(const PfctlCommand& command, std::string input = {},
                             std::set<std::string> rejectedNow = {}) {
    Result<CommandOutcome> outcome =
        runCommand(command, state, CommandInput{std::move(input), std::move(rejectedNow)}, [this] {
          const std::uint64_t token = tokens.front();
          tokens.pop_front();
          return token;
        });
    if (outcome) state = outcome->state;
    return outcome;
  }

  FilterState state;
  std::deque<std::uint64_t> tokens;
};

TEST_F(PfctlSequence, ListingsShowTheLoadedMainRuleSet) {
  EXPECT_EQ(run(ShowFilterRules{})->standardOutput, "");
  EXPECT_EQ(run(ShowTranslationRules{})->standardOutput, "");
  const auto loaded = run(LoadMainRuleSet{"/etc/pf.conf"},
                          "# default\nnat-anchor \"com.apple/*\"\nanchor \"com.apple/*\"\n");
  ASSERT_TRUE(loaded);
  EXPECT_TRUE(loaded->changed);
  const auto filter = run(ShowFilterRules{});
  EXPECT_EQ(filter->standardOutput, "anchor \"com.apple/*\"\n");
  // A listing reads the state and must not report a change.
  EXPECT_FALSE(filter->changed);
  EXPECT_EQ(run(ShowTranslationRules{})->standardOutput, "nat-anchor \"com.apple/*\"\n");
}

TEST_F(PfctlSequence, EnableHandsOutUnusedNonZeroTokens) {
  // The first enable takes 42. The second draws 0, which is not a valid token, then 42, which is
  // still held, and settles on 7.
  tokens = {42, 0, 42, 7};
  const auto first = run(AddEnableReference{});
  ASSERT_TRUE(first);
  // The token is reported on standard error, not on standard output.
  EXPECT_EQ(first->standardError, "Token : 42\n");
  EXPECT_TRUE(first->changed);
  const auto second = run(AddEnableReference{});
  EXPECT_EQ(second->standardError, "Token : 7\n");
  EXPECT_EQ(state.references, (std::set<std::uint64_t>{7, 42}));
}

TEST_F(PfctlSequence, ReleaseGivesBackOnlyAHeldReference) {
  tokens = {42, 7};
  (void)run(AddEnableReference{});
  (void)run(AddEnableReference{});
  ASSERT_TRUE(run(ReleaseEnableReference{42}));
  const auto again = run(ReleaseEnableReference{42});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "pfctl: no enable reference 42");
  EXPECT_EQ(state.references, (std::set<std::uint64_t>{7}));
}

TEST_F(PfctlSequence, AnchorLoadReplacesAndFlushRemoves) {
  ASSERT_TRUE(run(LoadAnchorRules{kAnchor}, "block return out quick to 192.0.2.1\n"));
  ASSERT_TRUE(run(LoadAnchorRules{kAnchor}, "block return out quick to 192.0.2.2\n"));
  EXPECT_EQ(state.anchors.at(kAnchor), (std::vector<std::string>{"192.0.2.2"}));
  ASSERT_TRUE(run(LoadAnchorRules{kAnchor}, ""));
  // Loading an empty text keeps the anchor with no addresses; it takes a flush to remove the entry
  // itself.
  EXPECT_TRUE(state.anchors.at(kAnchor).empty());
  ASSERT_TRUE(run(FlushAnchorRules{kAnchor}));
  EXPECT_FALSE(state.anchors.contains(kAnchor));
  EXPECT_TRUE(run(FlushAnchorRules{kAnchor})) << "flushing an empty anchor succeeds";
}

TEST_F(PfctlSequence, RefusedInputLeavesTheStateAlone) {
  ASSERT_TRUE(run(LoadAnchorRules{kAnchor}, "block return out quick to 192.0.2.1\n"));
  const FilterState before = state;
  // The address is good, but the brace after it makes the line more than a plain block rule.
  EXPECT_FALSE(run(LoadAnchorRules{kAnchor}, "block return out quick to 192.0.2.9 }\n"));
  // The byte 0xff cannot occur in UTF-8, so this rule set is refused as a whole.
  EXPECT_FALSE(run(LoadMainRuleSet{"/etc/pf.conf"}, "anchor \"\xff\"\n"));
  EXPECT_EQ(state, before);
}

// The anchor's listing tells what is in force: rules that should be live but that the nftables
// table no longer rejects (a "flush ruleset" behind the tool's back) are not listed.
TEST_F(PfctlSequence, AnchorListingShowsOnlyTheRulesInForce) {
  const std::string rules =
      "block return out quick to 192.0.2.1\nblock return out quick to 2001:db8::1\n";
  const auto listing = [&](std::set<std::string> rejected) {
    return run(ShowAnchorRules{kAnchor}, {}, std::move(rejected))->standardOutput;
  };
  EXPECT_EQ(listing({}), "") << "an anchor never loaded";
  ASSERT_TRUE(run(LoadMainRuleSet{"/etc/pf.conf"}, "anchor \"com.apple/*\"\n"));
  ASSERT_TRUE(run(LoadAnchorRules{kAnchor}, rules));
  EXPECT_EQ(listing({}), rules) << "a disabled filter lists its rules as loaded";

  tokens = {42};
  ASSERT_TRUE(run(AddEnableReference{}));
  EXPECT_EQ(listing({"192.0.2.1", "2001:db8::1"}), rules);
  EXPECT_EQ(listing({"2001:db8::1"}), "block return out quick to 2001:db8::1\n");
  EXPECT_EQ(listing({}), "") << "the table was flushed";
  const auto shown = run(ShowAnchorRules{kAnchor});
  EXPECT_FALSE(shown->changed);

  // Loading the same rules again is what makes them live again: the state counts as changed,
  // so the table is written anew.
  EXPECT_TRUE(run(LoadAnchorRules{kAnchor}, rules)->changed);
}

TEST_F(PfctlSequence, ReferencesListingNamesEveryHeldToken) {
  EXPECT_EQ(run(ShowReferences{})->standardOutput, "TOKENS:\n");
  tokens = {42, 7};
  (void)run(AddEnableReference{});
  (void)run(AddEnableReference{});
  (void)run(ReleaseEnableReference{42});
  const auto listing = run(ShowReferences{});
  EXPECT_EQ(listing->standardOutput, "TOKENS:\n7\n");
  EXPECT_FALSE(listing->changed);
}

}  // namespace
}  // namespace kolvex::pf
