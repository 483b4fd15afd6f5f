/*
 * Checks which anchor rule texts parseAnchorRules accepts and which addresses it returns for them.
 * A row gives either the expected list or nullopt for a refusal, and the test takes a different
 * branch for each. One bad line refuses the whole text, so there is no partial result.
 */
#include "pfctl/AnchorRules.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace kolvex::pf {
namespace {

struct RulesCase {
  std::string name;
  std::string text;
  std::optional<std::vector<std::string>> addresses;  // nullopt: refused
  friend void PrintTo(const RulesCase& c, std::ostream* out) { *out << c.name; }
};

class PfAnchorRules : public testing::TestWithParam<RulesCase> {};

TEST_P(PfAnchorRules, TakesOnlyBlockLinesWithNumericAddresses) {
  const RulesCase& c = GetParam();
  const Result<std::vector<std::string>> parsed = parseAnchorRules(c.text);
  if (c.addresses) {
    // Has to stop the test on failure, since the next line dereferences the result.
    ASSERT_TRUE(parsed) << parsed.error().message;
    EXPECT_EQ(*parsed, *c.addresses);
  } else {
    ASSERT_FALSE(parsed);
    // A refusal must name a line; the number itself is left open.
    EXPECT_TRUE(parsed.error().message.starts_with("pfctl: line ")) << parsed.error().message;
  }
}

// Ends with a space so that a row can append the address directly.
const std::string kRule = "block return out quick to ";

// An empty text is a valid, empty list and not a refusal. Tabs, repeated spaces and blank lines
// are tolerated, but a carriage return is not. Addresses come back in short lower-case form, so
// the long IPv6 spelling yields 2001:db8::10, while order and duplicates stay as written.
// "NulByte" passes the length 11 (nine address characters, the NUL and the x), because a plain
// literal would end at the NUL and look like a good address.
INSTANTIATE_TEST_SUITE_P(
    Texts, PfAnchorRules,
    testing::Values(
        RulesCase{"Empty", "", std::vector<std::string>{}},
        RulesCase{"AsTheServiceWritesIt", kRule + "198.51.100.7\n" + kRule + "2001:db8::10\n",
                  std::vector<std::string>{"198.51.100.7", "2001:db8::10"}},
        RulesCase{"LastLineWithoutLineFeed", kRule + "198.51.100.7",
                  std::vector<std::string>{"198.51.100.7"}},
        RulesCase{"BlankLinesAndSpacing", "\n  block\treturn out  quick to 192.0.2.1 \n\n",
                  std::vector<std::string>{"192.0.2.1"}},
        RulesCase{"Ipv6WrittenLong", kRule + "2001:0DB8:0000:0000:0000:0000:0000:0010\n",
                  std::vector<std::string>{"2001:db8::10"}},
        RulesCase{"OrderAndDuplicatesKept",
                  kRule + "192.0.2.2\n" + kRule + "192.0.2.1\n" + kRule + "192.0.2.2\n",
                  std::vector<std::string>{"192.0.2.2", "192.0.2.1", "192.0.2.2"}},
        // Anything that is not exactly such a line, in particular text that would mean
        // something to nftables, is refused.
        RulesCase{"OtherAction", "pass out quick to 192.0.2.1\n", std::nullopt},
        RulesCase{"Inbound", "block return in quick to 192.0.2.1\n", std::nullopt},
        RulesCase{"ExtraWord", kRule + "192.0.2.1 port 80\n", std::nullopt},
        RulesCase{"MissingAddress", kRule + "\n", std::nullopt},
        RulesCase{"Prefix", kRule + "192.0.2.0/24\n", std::nullopt},
        RulesCase{"HostName", kRule + "example.com\n", std::nullopt},
        RulesCase{"Table", kRule + "<blocked>\n", std::nullopt},
        RulesCase{"LeadingZero", kRule + "192.0.2.01\n", std::nullopt},
        RulesCase{"ShortIpv4", kRule + "192.0.2\n", std::nullopt},
        RulesCase{"Zone", kRule + "fe80::1%eth0\n", std::nullopt},
        RulesCase{"CarriageReturn", kRule + "192.0.2.1\r\n", std::nullopt},
        RulesCase{"NftSetInjection", kRule + "192.0.2.1,192.0.2.2\n", std::nullopt},
        RulesCase{"NftCommandInjection", kRule + "192.0.2.1;flush ruleset\n", std::nullopt},
        RulesCase{"NulByte", kRule + std::string("192.0.2.1\0x", 11) + "\n", std::nullopt},
        RulesCase{"GoodThenBad", kRule + "192.0.2.1\nflush ruleset\n", std::nullopt}),
    [](const testing::TestParamInfo<RulesCase>& info) { return info.param.name; });

}  // namespace
}  // namespace kolvex::pf
