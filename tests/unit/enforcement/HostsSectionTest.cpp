/*
 * Checks how the marked section of a hosts file is replaced for a list of domains. Each case gives
 * the old text and the domains, and expects either the exact new text or the error for an
 * incomplete section. The cases together describe two steps: the first section is cut out wherever
 * it stands, then, if there are domains, a new one is added at the end.
 */
#include "enforcement/HostsSection.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace kolvex {
namespace {

const std::string kIncomplete = "Kolvex's hosts section is incomplete; no changes were made.";

const std::string kSectionA =
    "# BEGIN KOLVEX TARNLOCK\n"
    "0.0.0.0 a.test\n"
    ":: a.test\n"
    "0.0.0.0 www.a.test\n"
    ":: www.a.test\n"
    "# END KOLVEX TARNLOCK\n";

struct SectionCase {
  // Used as the test's name too, so it must be unique and free of spaces and punctuation.
  const char* name;
  std::string text;
  std::vector<std::string> domains;
  std::optional<std::string> expected;  // nothing: the incomplete-section error
  friend void PrintTo(const SectionCase& c, std::ostream* out) { *out << c.name; }
};

class ReplaceHostsSection : public testing::TestWithParam<SectionCase> {};

TEST_P(ReplaceHostsSection, GivesTheNewText) {
  const auto& c = GetParam();
  const auto result = replaceHostsSection(c.text, c.domains);
  if (c.expected) {
    // Stops here on an error, because reading the value of a failed result below would not be
    // valid.
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(*result, *c.expected);
  } else {
    ASSERT_FALSE(result) << *result;
    // The whole error is compared, so the domain and code must be those of blockerError as well.
    EXPECT_EQ(result.error(), blockerError(kIncomplete));
  }
}

// The cut runs from the first character of the begin marker to the last of the end marker, plus
// one line feed directly after it. Thus "## BEGIN" leaves a "#" behind, and a carriage return
// after the end marker stays together with its line feed. Before a new section is added, a text
// that does not end in a line feed gets one, and that includes the empty text; removing the
// section later does not take it back. With "x", a section and "y", the cut leaves "x\ny\n" and
// the section follows. An end marker counts only after a begin marker.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReplaceHostsSection,
    testing::Values(
        SectionCase{
            "NoSectionNoDomainsUnchanged", "127.0.0.1 localhost\n", {}, "127.0.0.1 localhost\n"},
        SectionCase{"EmptyTextNoDomains", "", {}, ""},
        SectionCase{"AppendsAfterLastLine",
                    "127.0.0.1 localhost\n",
                    {"a.test"},
                    "127.0.0.1 localhost\n" + kSectionA},
        SectionCase{"AddsMissingLineFeed",
                    "127.0.0.1 localhost",
                    {"a.test"},
                    "127.0.0.1 localhost\n" + kSectionA},
        SectionCase{"EmptyFileStartsWithLineFeed", "", {"a.test"}, "\n" + kSectionA},
        SectionCase{"RemovalKeepsAddedLineFeed",
                    "127.0.0.1 localhost\n" + kSectionA,
                    {},
                    "127.0.0.1 localhost\n"},
        SectionCase{"SameDomainsSameText",
                    "127.0.0.1 localhost\n" + kSectionA,
                    {"a.test"},
                    "127.0.0.1 localhost\n" + kSectionA},
        SectionCase{"TwoDomainsEightLinesInOrder",
                    "",
                    {"b.test", "a.test"},
                    "\n# BEGIN KOLVEX TARNLOCK\n"
                    "0.0.0.0 b.test\n:: b.test\n0.0.0.0 www.b.test\n:: www.b.test\n"
                    "0.0.0.0 a.test\n:: a.test\n0.0.0.0 www.a.test\n:: www.a.test\n"
                    "# END KOLVEX TARNLOCK\n"},
        SectionCase{"WwwAddedWithoutLooking",
                    "x\n",
                    {"www.a.test"},
                    "x\n# BEGIN KOLVEX TARNLOCK\n0.0.0.0 www.a.test\n:: www.a.test\n"
                    "0.0.0.0 www.www.a.test\n:: www.www.a.test\n# END KOLVEX TARNLOCK\n"},
        SectionCase{"SectionInTheMiddleMovesToTheEnd",
                    "x\n" + kSectionA + "y\n",
                    {"a.test"},
                    "x\ny\n" + kSectionA},
        SectionCase{"OnlyFirstOfTwoSectionsRemoved",
                    "x\n# BEGIN KOLVEX TARNLOCK\nold\n# END KOLVEX TARNLOCK\n"
                    "y\n# BEGIN KOLVEX TARNLOCK\nsecond\n# END KOLVEX TARNLOCK\n",
                    {"a.test"},
                    "x\ny\n# BEGIN KOLVEX TARNLOCK\nsecond\n# END KOLVEX TARNLOCK\n" + kSectionA},
        SectionCase{"EndMarkerWithoutLineFeedAtEnd",
                    "x\n# BEGIN KOLVEX TARNLOCK\n# END KOLVEX TARNLOCK",
                    {},
                    "x\n"},
        SectionCase{"CarriageReturnAfterEndMarkerStays",
                    "x\n# BEGIN KOLVEX TARNLOCK\nold\n# END KOLVEX TARNLOCK\r\ny\n",
                    {},
                    "x\n\r\ny\n"},
        SectionCase{"OnlyOneLineFeedRemoved",
                    "x\n# BEGIN KOLVEX TARNLOCK\n# END KOLVEX TARNLOCK\n\ny\n",
                    {},
                    "x\n\ny\n"},
        SectionCase{"TextBeforeBeginMarkerStays",
                    "x\n## BEGIN KOLVEX TARNLOCK\nold\n# END KOLVEX TARNLOCK\n",
                    {},
                    "x\n#"},
        SectionCase{"TextAfterEndMarkerOnItsLineStays",
                    "x\n# BEGIN KOLVEX TARNLOCK\n# END KOLVEX TARNLOCK tail\n",
                    {},
                    "x\n tail\n"},
        SectionCase{"MarkersWithinOneLine",
                    "x # BEGIN KOLVEX TARNLOCK# END KOLVEX TARNLOCK y\n",
                    {},
                    "x  y\n"},
        SectionCase{"MarkersAreCaseSensitive",
                    "# begin kolvex tarnlock\n# end kolvex tarnlock\n",
                    {},
                    "# begin kolvex tarnlock\n# end kolvex tarnlock\n"},
        SectionCase{"BeginWithoutEnd", "x\n# BEGIN KOLVEX TARNLOCK\n", {"a.test"}, std::nullopt},
        SectionCase{"EndOnlyBeforeBegin",
                    "# END KOLVEX TARNLOCK\n# BEGIN KOLVEX TARNLOCK\n",
                    {},
                    std::nullopt},
        SectionCase{"EndWithoutBegin", "x\n# END KOLVEX TARNLOCK\n", {}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kolvex
