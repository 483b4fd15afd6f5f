/*
 * Pins down which characters a team identifier may hold and the exact requirement text built from
 * one. A table feeds isAcceptableTeamIdentifier(), while the later tests build text with
 * peerRequirementText() and read it back with parsePeerRequirement(), so writer and parser have to
 * agree on the format.
 */
#include "service/TeamIdentifier.hpp"

#include <gtest/gtest.h>

#include <ostream>

#include "service/PeerRequirement.hpp"

namespace kolvex {
namespace {

struct TeamCase {
  const char* name;
  std::string team;
  bool acceptable;
  // GoogleTest finds this by argument lookup and names the case in a failure instead of dumping
  // the struct's bytes.
  friend void PrintTo(const TeamCase& c, std::ostream* out) { *out << c.name; }
};

class TeamIdentifierCharacters : public testing::TestWithParam<TeamCase> {};

TEST_P(TeamIdentifierCharacters, OnlyAsciiLettersAndDigitsPass) {
  EXPECT_EQ(isAcceptableTeamIdentifier(GetParam().team), GetParam().acceptable);
}

// Literals are split after an escape because a hex escape swallows every hex digit that follows:
// the B of "BCDE" would join \x89. The NUL case passes its length, 5 + 1 + 4 = 10, since a plain C
// string would end at the NUL. Case names become test names, so they hold letters and digits only.
INSTANTIATE_TEST_SUITE_P(
    Table, TeamIdentifierCharacters,
    testing::Values(TeamCase{"UpperCaseAndDigits", "ABCDE12345", true},
                    TeamCase{"LowerCase", "abcde12345", true}, TeamCase{"Empty", "", true},
                    TeamCase{"LongerThanTen", "ABCDEFGHIJKLMNOP0123456789", true},
                    TeamCase{"Hyphen", "ABCDE-1234", false}, TeamCase{"Space", "ABCDE 1234", false},
                    TeamCase{"DoubleQuote", "ABCDE\"1234", false},
                    TeamCase{"Backslash", "ABCDE\\1234", false},
                    TeamCase{"CarriageReturnLineFeed", "ABCDE12345\r\n", false},
                    TeamCase{"AccentedCapital",
                             "\xC3\x89"
                             "BCDE12345",
                             false},
                    TeamCase{"LetterWithCombiningAccent",
                             "E\xCC\x81"
                             "BCDE1234",
                             false},
                    TeamCase{"FullWidthDigit", "ABCDE1234\xEF\xBC\x91", false},
                    TeamCase{"NulByte",
                             std::string("ABCDE\0"
                                         "1234",
                                         10),
                             false},
                    TeamCase{"NotUtf8",
                             "ABCDE\xFF"
                             "1234",
                             false}),
    [](const auto& info) { return info.param.name; });

TEST(PeerRequirementText, NamesTheClientAndTheTeamBetweenDoubleQuotesAndEndsThere) {
  EXPECT_EQ(peerRequirementText("ABCDE12345"),
            "anchor apple generic and identifier \"com.orvane.kolvexapp\" and certificate "
            "leaf[subject.OU] = \"ABCDE12345\"");
}

TEST(PeerRequirementText, KeepsTheTeamUnchangedAndParsesBack) {
  for (const std::string team : {"abcde12345", "", "Ab1"}) {
    const auto text = peerRequirementText(team);
    // Checks the end of the text, so nothing may follow the closing quote.
    EXPECT_TRUE(text.ends_with(" and certificate leaf[subject.OU] = \"" + team + "\"")) << text;
    EXPECT_EQ(parsePeerRequirement(text), (PeerRequirement{"com.orvane.kolvexapp", team}));
  }
}

}  // namespace
}  // namespace kolvex
