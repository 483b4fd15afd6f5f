#include "commitment/FocusBlocklist.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <variant>
#include <vector>

namespace kolvex::FocusBlocklist {
namespace {

using Names = std::vector<std::string>;
using Kind = BlocklistError::Kind;

BlocklistError invalid(std::string entry) {
  return {Kind::invalid, std::move(entry)};
}

// A host of exactly `bytes` bytes (at least 68): three 63-byte labels, then one that ends in
// ".com".
std::string hostOfLength(std::size_t bytes) {
  const std::string full(63, 'a');
  return full + "." + full + "." + full + "." + std::string(bytes - 196, 'd') + ".com";
}

// "site0.com site1.com ..." with `count` distinct names.
std::string distinctNames(int count, const std::string& separator = " ") {
  std::string text;
  for (int i = 0; i < count; ++i) text += "site" + std::to_string(i) + ".com" + separator;
  return text;
}

struct Case {
  std::string name;
  std::string text;
  bool allowEmpty;
  std::variant<Names, BlocklistError> expected;
};

void PrintTo(const Case& c, std::ostream* out) {
  *out << c.name;
}

class NormalizedDomainsTest : public testing::TestWithParam<Case> {};

TEST_P(NormalizedDomainsTest, GivesTheNormalListOrTheFirstRefusal) {
  const Case& c = GetParam();
  const auto result = normalizedDomains(c.text, c.allowEmpty);
  if (const auto* names = std::get_if<Names>(&c.expected)) {
    ASSERT_TRUE(result.has_value()) << result.error().message();
    EXPECT_EQ(*result, *names);
  } else {
    ASSERT_FALSE(result.has_value()) << testing::PrintToString(*result);
    EXPECT_EQ(result.error(), std::get<BlocklistError>(c.expected));
  }
}

// Every character that splits entries, one case each.
std::vector<Case> separatorCases() {
  const std::vector<std::pair<std::string, std::string>> separators = {
      {"Comma", ","},
      {"Space", " "},
      {"Tab", "\t"},
      {"LineFeed", "\n"},
      {"VerticalTab", "\v"},
      {"FormFeed", "\f"},
      {"CarriageReturn", "\r"},
      {"NextLine", "\u0085"},
      {"NoBreakSpace", "\u00A0"},
      {"OghamSpaceMark", "\u1680"},
      {"EnQuad", "\u2000"},
      {"HairSpace", "\u200A"},
      {"NarrowNoBreakSpace", "\u202F"},
      {"MediumMathematicalSpace", "\u205F"},
      {"IdeographicSpace", "\u3000"},
      {"LineSeparator", "\u2028"},
      {"ParagraphSeparator", "\u2029"},
  };
  std::vector<Case> cases;
  for (const auto& [name, separator] : separators) {
    cases.push_back(
        {"SplitsAt" + name, "b.com" + separator + "a.com", false, Names{"a.com", "b.com"}});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Separators, NormalizedDomainsTest, testing::ValuesIn(separatorCases()),
                         [](const auto& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(
    Splitting, NormalizedDomainsTest,
    testing::Values(
        Case{"RunsOfMixedSeparators", " ,\t\r\nb.com,,\u3000 a.com\r\n\n, c.com ,", false,
             Names{"a.com", "b.com", "c.com"}},
        // Format characters are not white space: the two names stay one entry, and the
        // character itself is one that international names ignore.
        Case{"ZeroWidthSpaceDoesNotSplit", "a.com\u200Bb.com", false, Names{"a.comb.com"}},
        Case{"ByteOrderMarkDoesNotSplit", "\uFEFFa.com", false, Names{"a.com"}},
        Case{"EmptyTextRefused", "", false, BlocklistError{Kind::empty, {}}},
        Case{"OnlySeparatorsRefused", " ,\n\u2029", false, BlocklistError{Kind::empty, {}}},
        Case{"EmptyTextAllowed", "", true, Names{}},
        Case{"OnlySeparatorsAllowed", "\t, \u0085", true, Names{}}),
    [](const auto& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(
    SchemesAndAuthority, NormalizedDomainsTest,
    testing::Values(
        Case{"UpperCaseHostLowered", "ExAmPlE.CoM", false, Names{"example.com"}},
        Case{"FullUrlGivesItsHost", "https://Example.com/Some/Path?q=1&r=2#Part", false,
             Names{"example.com"}},
        Case{"BareHostWithPath", "example.com/path/to?x#y", false, Names{"example.com"}},
        Case{"HttpAccepted", "http://example.com", false, Names{"example.com"}},
        Case{"UpperCaseSchemeAccepted", "HTTPS://example.com", false, Names{"example.com"}},
        Case{"OtherSchemeRefused", "ftp://example.com", false, invalid("ftp://example.com")},
        Case{"SchemeWithoutSlashesRefused", "mailto:me@example.com", false,
             invalid("mailto:me@example.com")},
        Case{"MissingSchemeRefused", "://example.com", false, invalid("://example.com")},
        Case{"PortRefused", "example.com:443", false, invalid("example.com:443")},
        Case{"PortRefusedWithHttp", "http://example.com:80/", false,
             invalid("http://example.com:80/")},
        Case{"EmptyPortRefused", "example.com:", false, invalid("example.com:")},
        Case{"UserRefused", "user@example.com", false, invalid("user@example.com")},
        Case{"UserAndPasswordRefusedWithHttp", "http://user:secret@example.com", false,
             invalid("http://user:secret@example.com")},
        Case{"EmptyUserRefused", "@example.com", false, invalid("@example.com")},
        Case{"NoHostRefused", "https:///path", false, invalid("https:///path")},
        Case{"SchemeOnlyRefused", "https:", false, invalid("https:")},
        Case{"Ipv6LiteralRefused", "[::1]", false, invalid("[::1]")},
        Case{"FutureAddressLiteralRefused", "https://[v1.example.com]", false,
             invalid("https://[v1.example.com]")},
        Case{"CharacterOutsideUrlGrammarInPathAccepted", "example.com/a|b", false,
             Names{"example.com"}},
        Case{"NonAsciiPathAccepted", "example.com/caf\u00E9", false, Names{"example.com"}}),
    [](const auto& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(
    HostForm, NormalizedDomainsTest,
    testing::Values(
        Case{"PercentEscapesDecoded", "exa%6Dple.COM", false, Names{"example.com"}},
        Case{"DecodedDotSplitsLabels", "ex%2Eample.com", false, Names{"ex.ample.com"}},
        Case{"DecodedNonAsciiConverted", "b%C3%BCcher.de", false, Names{"xn--bcher-kva.de"}},
        Case{"DecodedNulRefused", "exa%00mple.com", false, invalid("exa%00mple.com")},
        Case{"KelvinSignLowersToAsciiK", "%E2%84%AAey.com", false, Names{"key.com"}},
        Case{"NonAsciiHostConverted", "b\u00FCcher.de", false, Names{"xn--bcher-kva.de"}},
        Case{"AsciiFormOfInternationalNameAccepted", "xn--bcher-kva.de", false,
             Names{"xn--bcher-kva.de"}},
        Case{"OneTrailingDotRemoved", "example.com.", false, Names{"example.com"}},
        Case{"TwoTrailingDotsRefused", "example.com..", false, invalid("example.com..")},
        Case{"LeadingDotRefused", ".example.com", false, invalid(".example.com")},
        Case{"InnerEmptyLabelRefused", "example..com", false, invalid("example..com")},
        Case{"LoneDotRefused", ".", false, invalid(".")},
        Case{"WwwRemoved", "www.example.com", false, Names{"example.com"}},
        Case{"WwwRemovedAfterLowering", "WWW.Example.com", false, Names{"example.com"}},
        Case{"WwwRemovedAfterTrailingDot", "www.example.com.", false, Names{"example.com"}},
        Case{"WwwRemovedOnce", "www.www.example.com", false, Names{"www.example.com"}},
        Case{"WwwAndOneLabelRefused", "www.com", false, invalid("www.com")},
        Case{"WwwWithoutDotKept", "wwwexample.com", false, Names{"wwwexample.com"}},
        Case{"SingleLabelRefused", "example", false, invalid("example")},
        Case{"UnderscoreRefused", "my_site.com", false, invalid("my_site.com")},
        Case{"LeadingHyphenRefused", "-site.com", false, invalid("-site.com")},
        Case{"TrailingHyphenRefused", "site-.com", false, invalid("site-.com")},
        Case{"InnerHyphenAccepted", "my-site.com", false, Names{"my-site.com"}},
        Case{"DottedNumbersRefused", "192.168.0.1", false, invalid("192.168.0.1")},
        Case{"NumericLastLabelRefused", "example.123", false, invalid("example.123")},
        Case{"MixedLastLabelAccepted", "123.4b", false, Names{"123.4b"}},
        Case{"LocalhostRefused", "localhost", false, invalid("localhost")},
        Case{"LocalhostSuffixRefused", "app.LOCALHOST", false, invalid("app.LOCALHOST")},
        Case{"LocalSuffixRefused", "printer.local", false, invalid("printer.local")},
        Case{"LocalSuffixRefusedAfterTrailingDot", "printer.local.", false,
             invalid("printer.local.")},
        Case{"LocalAsInnerLabelAccepted", "local.example.com", false, Names{"local.example.com"}},
        Case{"LocalInsideLastLabelAccepted", "printer.mylocal", false, Names{"printer.mylocal"}}),
    [](const auto& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(
    InternationalNames, NormalizedDomainsTest,
    testing::Values(
        Case{"IdeographicFullStopSeparatesLabels", "\u4F8B\u3048\u3002jp", false,
             Names{"xn--r8jz45g.jp"}},
        Case{"CyrillicNameAndTopLevel", "\u043F\u0440\u0438\u043C\u0435\u0440.\u0440\u0444", false,
             Names{"xn--e1afmkfd.xn--p1ai"}},
        // Non-transitional, as browsers do: the sharp s is kept, not turned into "ss".
        Case{"SharpSKept", "fa\u00DF.de", false, Names{"xn--fa-hia.de"}},
        Case{"FullWidthLettersAndDots",
             "\uFF45\uFF58\uFF41\uFF4D\uFF50\uFF4C\uFF45\uFF0E\uFF43\uFF4F\uFF4D", false,
             Names{"example.com"}},
        Case{"UpperCaseLowered", "B\u00DCCHER.DE", false, Names{"xn--bcher-kva.de"}},
        Case{"InAFullUrl", "https://www.B\u00FCcher.de/Stra\u00DFe?seite=2#oben", false,
             Names{"xn--bcher-kva.de"}},
        // The trailing dot and "www." are taken off the converted name, whatever dot was typed.
        Case{"IdeographicTrailingDotRemoved", "www.\u4F8B\u3048\u3002jp\u3002", false,
             Names{"xn--r8jz45g.jp"}},
        Case{"AsciiFormCollapsesWithUnicodeForm", "xn--bcher-kva.de B\u00FCcher.de", false,
             Names{"xn--bcher-kva.de"}},
        Case{"HyphensInThirdAndFourthPlaceAccepted", "r3---sn-ab.b\u00FCcher.de r3---sn-ab.de",
             false, Names{"r3---sn-ab.de", "r3---sn-ab.xn--bcher-kva.de"}},
        Case{"ZeroWidthJoinerInLatinLabelRefused", "a\u200Db.com", false, invalid("a\u200Db.com")},
        Case{"RightToLeftLabelWithLatinLetterRefused", "\u05D0b.com", false,
             invalid("\u05D0b.com")},
        Case{"LeadingHyphenBeforeConversionRefused", "-\u00FC.de", false, invalid("-\u00FC.de")},
        // 60 bytes as typed, 66 in the ASCII form.
        Case{"LabelTooLongOnlyAfterConversion",
             std::string(50, 'a') + "\u00FC\u00F6\u00E4\u00DF\u00E9.de", false,
             invalid(std::string(50, 'a') + "\u00FC\u00F6\u00E4\u00DF\u00E9.de")},
        Case{"AsciiFormThatDoesNotDecodeRefused", "xn--a.com", false, invalid("xn--a.com")},
        Case{"AsciiFormOfInvalidLabelRefused", "xn----eha.de", false, invalid("xn----eha.de")},
        Case{"IllFormedUtf8Refused", "b%FCcher.de", false, invalid("b%FCcher.de")},
        Case{"SymbolThatMapsToADotRefused", "\u2488com", false, invalid("\u2488com")}),
    [](const auto& info) { return info.param.name; });

// What follows the host plays no part: characters a strict URL may not hold there are taken
// as a browser sends them. The host itself stays as strict as ever.
INSTANTIATE_TEST_SUITE_P(
    PastedAddresses, NormalizedDomainsTest,
    testing::Values(
        Case{"BarInQuery", "https://www.google.com/search?q=a|b", false, Names{"google.com"}},
        Case{"BracketsInQuery", "https://shop.example.com/list?filter[color]=red", false,
             Names{"shop.example.com"}},
        Case{"SecondHashInFragment", "https://example.com/#a#b", false, Names{"example.com"}},
        Case{"QueryRightAfterHost", "example.com?q=\"caf\u00E9\"&x=^", false, Names{"example.com"}},
        Case{"PercentThatStartsNoEscape", "example.com/100%/%zz%4", false, Names{"example.com"}},
        Case{"ControlCharacterInPath", "example.com/a\x01b", false, Names{"example.com"}},
        Case{"BarInHostRefused", "exa|mple.com/a|b", false, invalid("exa|mple.com/a|b")},
        Case{"BackslashBeforePathRefused", "example.com\\path", false,
             invalid("example.com\\path")},
        Case{"BracketInHostRefused", "https://exa[mple.com/", false,
             invalid("https://exa[mple.com/")},
        Case{"PortStillRefused", "example.com:8080/a|b", false, invalid("example.com:8080/a|b")},
        Case{"NonAsciiUserStillRefused", "\u00FCser@example.com/", false,
             invalid("\u00FCser@example.com/")},
        // Without a scheme before "://" there is no authority to find; nothing is escaped.
        Case{"NoSchemeStillRefused", "example.com/go?to=https://b.com/a|b", false,
             invalid("example.com/go?to=https://b.com/a|b")}),
    [](const auto& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(
    Lengths, NormalizedDomainsTest,
    testing::Values(Case{"Host253Accepted", hostOfLength(253), false, Names{hostOfLength(253)}},
                    Case{"Host254Refused", hostOfLength(254), false, invalid(hostOfLength(254))},
                    // The limit applies after the trailing dot and "www." are gone.
                    Case{"Host253WithTrailingDotAccepted", hostOfLength(253) + ".", false,
                         Names{hostOfLength(253)}},
                    Case{"Host253AfterWwwAccepted", "www." + hostOfLength(253), false,
                         Names{hostOfLength(253)}},
                    Case{"Label63Accepted", std::string(63, 'x') + ".com", false,
                         Names{std::string(63, 'x') + ".com"}},
                    Case{"Label64Refused", std::string(64, 'x') + ".com", false,
                         invalid(std::string(64, 'x') + ".com")},
                    Case{"LastLabel64Refused", "example." + std::string(64, 'x'), false,
                         invalid("example." + std::string(64, 'x'))}),
    [](const auto& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(
    SetAndOrder, NormalizedDomainsTest,
    testing::Values(Case{"FormsOfOneNameCollapse",
                         "Example.com https://example.com/a http://www.example.com example.com. "
                         "WWW.EXAMPLE.COM/x?y",
                         false, Names{"example.com"}},
                    // '-' sorts before '.', digits before letters.
                    Case{"SortedByByteValue", "b.com a.com a-b.com 0a.com", false,
                         Names{"0a.com", "a-b.com", "a.com", "b.com"}},
                    Case{"FirstInvalidEntryWins", "good.com Bad_One.com bad_two.com", false,
                         invalid("Bad_One.com")},
                    Case{"InvalidPayloadKeepsItsSchemeAndCase", "ok.com HTTPS://Bad_Host.COM/Path",
                         false, invalid("HTTPS://Bad_Host.COM/Path")},
                    Case{"Hundred", distinctNames(100), false,
                         [] {
                           Names names;
                           for (int i = 0; i < 100; ++i)
                             names.push_back("site" + std::to_string(i) + ".com");
                           std::sort(names.begin(), names.end());
                           return names;
                         }()},
                    Case{"HundredAndOneRefused", distinctNames(101, "\n"), false,
                         BlocklistError{Kind::tooMany, {}}},
                    Case{"HundredAfterDuplicatesCollapse",
                         distinctNames(100) +
                             "SITE0.com www.site1.com https://site2.com/ site3.com.",
                         false, normalizedDomains(distinctNames(100), false).value()},
                    Case{"InvalidReportedBeforeTooMany", distinctNames(150) + "bad_name.com", false,
                         invalid("bad_name.com")},
                    Case{"TooManyEvenWhenEmptyAllowed", distinctNames(101), true,
                         BlocklistError{Kind::tooMany, {}}}),
    [](const auto& info) { return info.param.name; });

// A client's list must come back unchanged from the service's own normalisation.
TEST(SendableDomainsTest, RefusesAnEntryWhoseNormalNameIsNotNormal) {
  const struct {
    std::string text;
    std::variant<Names, BlocklistError> expected;
  } cases[] = {
      {"example.com, https://WWW.News.Example.com, he.com, WWW.WWW.Ne.News.loc.",
       invalid("WWW.WWW.Ne.News.loc.")},
      {"www.\uFF57\uFF57\uFF57.example.com", invalid("www.\uFF57\uFF57\uFF57.example.com")},
      {"www.www.a.com bad_one.com", invalid("www.www.a.com")},
      {"bad_one.com www.www.a.com", invalid("bad_one.com")},
      {"WWW.Example.com b\u00FCcher.de https://a.com/x|y wwwx.www.com",
       Names{"a.com", "example.com", "wwwx.www.com", "xn--bcher-kva.de"}},
      {distinctNames(101), BlocklistError{Kind::tooMany, {}}},
      {" ,", BlocklistError{Kind::empty, {}}},
  };
  for (const auto& c : cases) {
    const auto result = sendableDomains(c.text, false);
    if (const auto* names = std::get_if<Names>(&c.expected)) {
      ASSERT_TRUE(result.has_value()) << c.text << ": " << result.error().message();
      EXPECT_EQ(*result, *names) << c.text;
      std::string joined;
      for (const auto& name : *names) joined += name + "\n";
      EXPECT_EQ(normalizedDomains(joined, false), *result) << c.text;
    } else {
      ASSERT_FALSE(result.has_value()) << c.text;
      EXPECT_EQ(result.error(), std::get<BlocklistError>(c.expected)) << c.text;
    }
  }
}

TEST(BlocklistErrorTest, MessagesAreTheUserFacingSentences) {
  const struct {
    BlocklistError error;
    std::string message;
  } cases[] = {
      {invalid("HTTPS://Bad_Host.com"),
       "\u201CHTTPS://Bad_Host.com\u201D isn't a website domain. Use a domain such as "
       "example.com."},
      {invalid(""), "\u201C\u201D isn't a website domain. Use a domain such as example.com."},
      {{Kind::applications, "Choose at most 50 different apps."},
       "Choose at most 50 different apps."},
      {{Kind::empty, {}}, "Add at least one website or app before starting Tarnlock."},
      {{Kind::tooMany, {}}, "Use at most 100 websites in a blocklist."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.message(), c.message);
    EXPECT_EQ(c.error.toError(), blockerError(c.message));
  }
}

TEST(BlocklistErrorTest, InvalidMessageQuotesTheEntryAsTyped) {
  const auto result = normalizedDomains("fine.com\nhttp://User@Example.com/Home", false);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(),
            "\u201Chttp://User@Example.com/Home\u201D isn't a website domain. Use a domain such "
            "as example.com.");
}

// The same split as the normalisation: separators of every kind, runs of them, and an entry
// that is refused stays whole.
TEST(EntriesOfTest, SplitsAsTheNormalisationDoes) {
  const std::string text = " a.com,,b.com\tBad_Site\u2028c.com\u00A0http://x.org/p q\n";
  EXPECT_EQ(entriesOf(text), (std::vector<std::string_view>{"a.com", "b.com", "Bad_Site", "c.com",
                                                            "http://x.org/p", "q"}));
  EXPECT_TRUE(entriesOf(" ,\n").empty());
}

}  // namespace
}  // namespace kolvex::FocusBlocklist
