/*
 * Checks two text readers with tables of cases: one decides whether a string is a decimal number
 * that fits in 64 unsigned bits, the other takes the token out of command output. Each table feeds
 * a parameterised suite that calls the reader once per row. The tables agree on signs and limits,
 * so a row changed in one usually has a counterpart in the other.
 */
#include "enforcement/PacketFilter.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

namespace kolvex {
namespace {

struct NumberCase {
  std::string token;
  bool accepted;
  // GoogleTest finds this overload by argument type. The quotes keep an empty token, or one with a
  // blank at its end, visible in a failure.
  friend void PrintTo(const NumberCase& c, std::ostream* out) { *out << '"' << c.token << '"'; }
};

class Unsigned64Token : public testing::TestWithParam<NumberCase> {};

TEST_P(Unsigned64Token, ReadsAsUnsigned64) {
  EXPECT_EQ(isUnsigned64Token(GetParam().token), GetParam().accepted) << GetParam().token;
}

// One leading sign is allowed, but after a minus only zero passes. The limit is on the value and
// not on the number of digits: 000018446744073709551615 has 24 digits and passes, while
// 18446744073709551616, which is 2^64, fails.
INSTANTIATE_TEST_SUITE_P(
    Cases, Unsigned64Token,
    testing::Values(NumberCase{"0", true}, NumberCase{"42", true}, NumberCase{"+5", true},
                    NumberCase{"-0", true}, NumberCase{"-000", true}, NumberCase{"-1", false},
                    NumberCase{"-01", false}, NumberCase{"18446744073709551615", true},
                    NumberCase{"18446744073709551616", false},
                    NumberCase{"000018446744073709551615", true},
                    NumberCase{"99999999999999999999999", false}, NumberCase{"", false},
                    NumberCase{"+", false}, NumberCase{"-", false}, NumberCase{"+-0", false},
                    NumberCase{"-+0", false}, NumberCase{"++1", false}, NumberCase{" 1", false},
                    NumberCase{"1 ", false}, NumberCase{"12a", false}, NumberCase{"0x10", false},
                    NumberCase{"1.0", false}, NumberCase{"\xD9\xA1", false}));

struct OutputCase {
  // Also becomes the suffix of the test's name, so it must be unique in the table and made of
  // letters and digits.
  const char* name;
  std::string output;
  std::optional<std::string> token;
  friend void PrintTo(const OutputCase& c, std::ostream* out) { *out << c.name; }
};

class EnableToken : public testing::TestWithParam<OutputCase> {};

TEST_P(EnableToken, IsReadFromTheFirstTokenLine) {
  EXPECT_EQ(parseEnableToken(GetParam().output), GetParam().token);
}

// The first line with "Token :" settles the result, even when it holds no number: "none" followed
// by a line with 8 gives nothing. The value is the last colon piece that isn't empty, so "x: Token
// : 3:4" gives 4 and "Token : 3::" gives 3. Blanks around it go, but the text is otherwise kept as
// written, which is why "+5" doesn't turn into "5".
INSTANTIATE_TEST_SUITE_P(
    Cases, EnableToken,
    testing::Values(OutputCase{"Plain", "Token : 12345\n", "12345"},
                    OutputCase{"AmongOtherLines",
                               "No ALTQ support in kernel\npf enabled\nToken : 7\nmore\n", "7"},
                    OutputCase{"NoLineFeed", "Token : 7", "7"},
                    OutputCase{"SpacesAndTabsTrimmed", "Token : \t 99 \t\n", "99"},
                    OutputCase{"PlusStaysInTheText", "Token : +5\n", "+5"},
                    OutputCase{"MinusZero", "Token : -0\n", "-0"},
                    OutputCase{"MinusOne", "Token : -1\n", std::nullopt},
                    OutputCase{"Largest", "Token : 18446744073709551615\n", "18446744073709551615"},
                    OutputCase{"TooLarge", "Token : 18446744073709551616\n", std::nullopt},
                    OutputCase{"NothingAfterToken", "Token :\n", std::nullopt},
                    OutputCase{"OnlySpacesAfterToken", "Token :   \n", std::nullopt},
                    OutputCase{"FirstTokenLineDecides", "Token : none\nToken : 8\n", std::nullopt},
                    OutputCase{"EmptyFirstTokenLineDecides", "Token :\nToken : 8\n", std::nullopt},
                    OutputCase{"LastColonPiece", "x: Token : 3:4\n", "4"},
                    OutputCase{"TrailingColonsDropped", "Token : 3::\n", "3"},
                    OutputCase{"CarriageReturnEndsTheLine", "Token : 3\r\n", "3"},
                    OutputCase{"LineSeparatorEndsTheLine", "Token : 3\xE2\x80\xA8rest", "3"},
                    OutputCase{"SpaceBeforeColonRequired", "Token: 3\n", std::nullopt},
                    OutputCase{"NoTokenLine", "pf enabled\n", std::nullopt},
                    OutputCase{"Empty", "", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kolvex
