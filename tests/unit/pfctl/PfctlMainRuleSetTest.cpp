/*
 * Checks how a main rule set text is split into filter and translation lines, and whether it
 * evaluates the wildcard anchor under com.apple. Each table row runs the three functions on the
 * same text. A separate test covers which anchor names count as direct children of that wildcard.
 */
#include "pfctl/MainRuleSet.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace kolvex::pf {
namespace {

struct RuleSetCase {
  std::string name;
  std::string ruleSet;
  std::vector<std::string> filter;
  std::vector<std::string> translation;
  bool evaluatesApple;
  friend void PrintTo(const RuleSetCase& c, std::ostream* out) { *out << c.name; }
};

class PfMainRuleSet : public testing::TestWithParam<RuleSetCase> {};

TEST_P(PfMainRuleSet, SplitsLinesAndFindsTheWildcardAnchor) {
  const RuleSetCase& c = GetParam();
  EXPECT_EQ(filterLines(c.ruleSet), c.filter);
  EXPECT_EQ(translationLines(c.ruleSet), c.translation);
  EXPECT_EQ(evaluatesAppleAnchors(c.ruleSet), c.evaluatesApple);
}

INSTANTIATE_TEST_SUITE_P(
    RuleSets, PfMainRuleSet,
    testing::Values(
        RuleSetCase{"Empty", "", {}, {}, false},
        RuleSetCase{"OnlyComments", "# nothing\n\n   \n", {}, {}, false},
        RuleSetCase{
            "Default", "# main\nanchor \"com.apple/*\"\n", {"anchor \"com.apple/*\""}, {}, true},
        RuleSetCase{
            "Mixed",
            "scrub-anchor \"com.apple/*\"\nnat-anchor \"com.apple/*\"\n"
            "rdr-anchor \"com.apple/*\"\n  anchor \"com.apple/*\"   # apple\r\n"
            "nat on en0 from 10.0.0.0/8 to any -> (en0)\nload anchor \"com.apple\"\n",
            {"scrub-anchor \"com.apple/*\"", "anchor \"com.apple/*\"", "load anchor \"com.apple\""},
            {"nat-anchor \"com.apple/*\"", "rdr-anchor \"com.apple/*\"",
             "nat on en0 from 10.0.0.0/8 to any -> (en0)"},
            true},
        RuleSetCase{"OnlyTranslation",
                    "rdr pass on lo0 proto tcp to port 80 -> 127.0.0.1\n",
                    {},
                    {"rdr pass on lo0 proto tcp to port 80 -> 127.0.0.1"},
                    false},
        RuleSetCase{
            "HashInsideQuotes", "anchor \"a#b\" # comment\n", {"anchor \"a#b\""}, {}, false},
        RuleSetCase{"CommentedOut", "# anchor \"com.apple/*\"\n", {}, {}, false},
        // A line that only mentions the text does not evaluate the anchors.
        RuleSetCase{"OtherKeyword",
                    "scrub-anchor \"com.apple/*\"\n",
                    {"scrub-anchor \"com.apple/*\""},
                    {},
                    false},
        RuleSetCase{"OtherAnchor",
                    "anchor \"com.apple\"\nanchor \"com.apple/*/x\"\n",
                    {"anchor \"com.apple\"", "anchor \"com.apple/*/x\""},
                    {},
                    false},
        RuleSetCase{"WithOptions",
                    "anchor \"com.apple/*\" all\n",
                    {"anchor \"com.apple/*\" all"},
                    {},
                    true}),
    [](const testing::TestParamInfo<RuleSetCase>& info) { return info.param.name; });

TEST(PfAppleChildAnchor, OnlyDirectChildrenOfTheWildcard) {
  struct Case {
    const char* anchor;
    bool child;
  };
  // The name needs exactly one non-empty part after "com.apple/". The last case, com.applex/y,
  // would pass a check that compared the prefix without its slash.
  for (const Case& c :
       {Case{"com.apple/kolvex-tarnlock", true}, Case{"com.apple/x", true},
        Case{"com.apple/", false}, Case{"com.apple", false}, Case{"com.apple/x/y", false},
        Case{"org.example/x", false}, Case{"com.applex/y", false}}) {
    EXPECT_EQ(isAppleChildAnchor(c.anchor), c.child) << c.anchor;
  }
}

}  // namespace
}  // namespace kolvex::pf
