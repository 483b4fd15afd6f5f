/*
 * Pins down how a focus commitment is read from and written to JSON, and when two commitments or
 * two applications count as equal. A parameterised suite gives decodeCommitment one JSON text per
 * case and expects either the full record or an error. Further tests send records through
 * encodeCommitment and back, and check the text in between. The parts depend on one another:
 * equality accepts canonically equivalent Unicode spellings, so wherever exact bytes or bits
 * matter, the tests compare encoded text, the id or the double's bits as well.
 */
#include "commitment/FocusCommitment.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>

namespace kolvex {
namespace {

const FocusApplication kNotes{"com.example.notes", "Notes", "/Applications/Notes.app"};
const FocusApplication kChat{"com.example.chat", "Chat", "/Applications/Chat.app"};
// An equality case below spells these same digits in lower case and expects a different record. If
// this value changes, that literal has to follow, or the case would pass merely because the digits
// differ.
const std::string kId = "6F9619FF-8B86-D011-B42D-00C04FC964FF";

// The default end of 1000 matches the "until":1000 in the reading cases, so their expected records
// can leave it out. The id is fixed to kId; cases that need another one build FocusCommitment
// directly.
FocusCommitment commitment(std::vector<std::string> domains,
                           std::vector<FocusApplication> applications = {}, double until = 1000) {
  return FocusCommitment{kId, std::move(domains), std::move(applications), until};
}

TEST(FocusCommitmentJson, MissingApplicationsReadAsEmptyAndWrittenAsEmptyArray) {
  // This local variable hides the helper function of the same name, so the helper cannot be called
  // further down in this test.
  auto commitment = decodeCommitment(R"({"id":"x","domains":["a.com"],"until":1.5})");
  ASSERT_TRUE(commitment) << commitment.error().message;
  EXPECT_TRUE(commitment->applications.empty());
  // Comparing text rather than parsed JSON fixes the key order too: the input starts with id, yet
  // the output is alphabetical. The absent list comes back as an explicit [].
  EXPECT_EQ(encodeCommitment(*commitment),
            R"({"applications":[],"domains":["a.com"],"id":"x","until":1.5})");
}

// One text to read and its outcome. The name becomes the end of the generated test's name, so it
// must be unique in the table and hold only letters, digits or underscores, as GoogleTest
// requires.
struct ReadCase {
  std::string name;
  std::string json;
  std::optional<FocusCommitment> expected;  // nullopt: the reading fails
  // GoogleTest finds this function by argument-dependent lookup and prints the case name for the
  // parameter instead of a dump of the struct.
  friend void PrintTo(const ReadCase& c, std::ostream* out) { *out << c.name; }
};

class FocusCommitmentRead : public testing::TestWithParam<ReadCase> {};

TEST_P(FocusCommitmentRead, ReadsWholeOrNotAtAll) {
  const ReadCase& c = GetParam();
  const Result<FocusCommitment> read = decodeCommitment(c.json);
  if (c.expected) {
    // ASSERT leaves the test at once, so the dereferences below are reached only when a record is
    // there.
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(*read, *c.expected);
    // Equality compares canonically; the texts read must also be the very bytes sent.
    EXPECT_EQ(encodeCommitment(*read), encodeCommitment(*c.expected));
  } else {
    // The streamed text is evaluated only when the assertion fails, which is exactly when a record
    // exists, so the dereference never touches an empty result.
    ASSERT_FALSE(read) << encodeCommitment(*read);
    // Broken syntax and well-formed JSON of the wrong shape are expected under the same domain.
    // The wording of the message is left open; it just must not be empty.
    EXPECT_EQ(read.error().domain, "JSON");
    EXPECT_FALSE(read.error().message.empty());
  }
}

// Holds the same three texts as kNotes, which the cases using it expect back. Change both
// together.
const std::string kApps =
    R"([{"bundleIdentifier":"com.example.notes","name":"Notes","path":"/Applications/Notes.app"}])";

INSTANTIATE_TEST_SUITE_P(
    Cases, FocusCommitmentRead,
    testing::Values(
        ReadCase{"Complete",
                 R"({"id":")" + kId +
                     R"(","domains":["a.com","b.org"],"until":1000,"applications":)" + kApps + "}",
                 commitment({"a.com", "b.org"}, {kNotes})},
        ReadCase{"ApplicationsNull",
                 R"({"id":")" + kId + R"(","domains":["a.com"],"until":1000,"applications":null})",
                 commitment({"a.com"})},
        ReadCase{"ApplicationsEmpty",
                 R"({"id":")" + kId + R"(","domains":[],"until":1000,"applications":[]})",
                 commitment({})},
        ReadCase{"MembersInAnyOrderWithWhitespace",
                 " {\n \"until\" : 1000 ,\t\"applications\" : " + kApps +
                     ", \"domains\" : [ ],"
                     " \"id\" : \"" +
                     kId + "\" }\n",
                 commitment({}, {kNotes})},
        ReadCase{"OtherKeysIgnoredEverywhere",
                 R"({"id":")" + kId +
                     R"(","domains":["a.com"],"until":1000,"version":2,"ID":5,)"
                     R"("applications":[{"bundleIdentifier":"com.example.notes","name":"Notes",)"
                     R"("path":"/Applications/Notes.app","icon":{"size":[1,2]},"Name":null}]})",
                 commitment({"a.com"}, {kNotes})},
        ReadCase{"IdThatIsNoUuid", R"({"id":"not a uuid","domains":[],"until":1000})",
                 FocusCommitment{"not a uuid", {}, {}, 1000}},
        ReadCase{"FractionalUntil", R"({"id":"x","domains":[],"until":757382400.123456})",
                 FocusCommitment{"x", {}, {}, 757382400.123456}},
        ReadCase{"NegativeExponentUntil", R"({"id":"x","domains":[],"until":-1.5e-3})",
                 FocusCommitment{"x", {}, {}, -0.0015}},
        ReadCase{"EscapedTexts",
                 R"({"id":"x","domains":["caf\u00e9.com","\ud83d\ude00"],"until":0})",
                 FocusCommitment{"x", {"caf\u00E9.com", "\U0001F600"}, {}, 0}},
        ReadCase{"MissingId", R"({"domains":[],"until":1000})", std::nullopt},
        ReadCase{"MissingDomains", R"({"id":"x","until":1000})", std::nullopt},
        ReadCase{"MissingUntil", R"({"id":"x","domains":[]})", std::nullopt},
        ReadCase{"KeyInAnotherCase", R"({"Id":"x","domains":[],"until":1000})", std::nullopt},
        ReadCase{"UntilAsString", R"({"id":"x","domains":[],"until":"1000"})", std::nullopt},
        ReadCase{"UntilAsDateString", R"({"id":"x","domains":[],"until":"2025-01-01T00:00:00Z"})",
                 std::nullopt},
        ReadCase{"UntilNull", R"({"id":"x","domains":[],"until":null})", std::nullopt},
        ReadCase{"UntilBoolean", R"({"id":"x","domains":[],"until":true})", std::nullopt},
        ReadCase{"IdAsNumber", R"({"id":7,"domains":[],"until":1000})", std::nullopt},
        ReadCase{"DomainsNull", R"({"id":"x","domains":null,"until":1000})", std::nullopt},
        ReadCase{"DomainsAsString", R"({"id":"x","domains":"a.com","until":1000})", std::nullopt},
        ReadCase{"DomainThatIsNoString", R"({"id":"x","domains":["a.com",1],"until":1000})",
                 std::nullopt},
        ReadCase{"ApplicationsAsObject",
                 R"({"id":"x","domains":[],"until":1000,"applications":{}})", std::nullopt},
        ReadCase{"ApplicationNull", R"({"id":"x","domains":[],"until":1000,"applications":[null]})",
                 std::nullopt},
        ReadCase{"ApplicationWithoutName",
                 R"({"id":"x","domains":[],"until":1000,"applications":[)"
                 R"({"bundleIdentifier":"a","path":"/A.app"}]})",
                 std::nullopt},
        ReadCase{"SecondApplicationWithoutPath",
                 R"({"id":"x","domains":[],"until":1000,"applications":[)"
                 R"({"bundleIdentifier":"a","name":"A","path":"/A.app"},)"
                 R"({"bundleIdentifier":"b","name":"B"}]})",
                 std::nullopt},
        ReadCase{"BundleIdentifierAsNumber",
                 R"({"id":"x","domains":[],"until":1000,"applications":[)"
                 R"({"bundleIdentifier":1,"name":"A","path":"/A.app"}]})",
                 std::nullopt},
        ReadCase{"EmptyText", "", std::nullopt}, ReadCase{"NotJson", "id=x", std::nullopt},
        ReadCase{"Truncated", R"({"id":"x","domains":[],"until":10)", std::nullopt},
        ReadCase{"TrailingText", R"({"id":"x","domains":[],"until":1000} {})", std::nullopt},
        ReadCase{"TopLevelArray", R"([{"id":"x","domains":[],"until":1000}])", std::nullopt},
        ReadCase{"IllFormedUtf8InText", "{\"id\":\"\xFF\",\"domains\":[],\"until\":1000}",
                 std::nullopt}),
    [](const testing::TestParamInfo<ReadCase>& info) { return info.param.name; });

// What is written reads back as an equal record, with "until" the very same double.
TEST(FocusCommitmentJson, WriteThenReadGivesTheSameRecord) {
  // The times are chosen to expose lost digits. Near 800000000 neighbouring doubles lie about
  // 1.2e-7 apart, so a writer keeping 15 significant digits would turn the value just below it
  // into 800000000 itself. 5e-324 is the smallest positive double. The NUL is appended as a
  // separate string because a literal converted from a char pointer ends at its first NUL.
  const std::vector<FocusCommitment> cases = {
      commitment({}),
      commitment({"a.com", "b.org"}, {kNotes, kChat}, 0.1),
      commitment({"a.com"}, {}, 757382400.123456789),
      commitment({}, {kChat}, std::nextafter(800000000.0, 0.0)),
      commitment({}, {}, -12.75),
      commitment({}, {}, 5e-324),
      FocusCommitment{"quote \" backslash \\ slash / tab \t newline \n nul " + std::string(1, '\0'),
                      {"caf\u00E9.com", "\U0001F600"},
                      {{"com.example.\u00FC", "\u201CQuoted\u201D", "/Applications/\u00DC.app"}},
                      1.5},
  };
  for (const FocusCommitment& original : cases) {
    const std::string written = encodeCommitment(original);
    const Result<FocusCommitment> read = decodeCommitment(written);
    // A failure here ends the whole test, so the later records are not tried.
    ASSERT_TRUE(read) << written << ": " << read.error().message;
    EXPECT_EQ(*read, original) << written;
    // Comparing bits is stricter than comparing values: 0.0 and -0.0 are equal as doubles but
    // differ here.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(read->until),
              std::bit_cast<std::uint64_t>(original.until))
        << written;
    // Record equality would accept an id that came back in another Unicode normal form; this
    // direct comparison does not.
    EXPECT_EQ(read->id, original.id);
  }
}

TEST(FocusCommitmentJson, WritesEveryMemberCompactlyAndNothingElse) {
  // The input carries surplus spaces and an unknown key at both levels, "extra" and "more", so the
  // output can be checked for dropping them.
  const auto read = decodeCommitment(
      R"({ "id" : "x", "domains" : [ "a.com" ], "until" : 2.5, "extra" : 1,)"
      R"( "applications" : [ { "bundleIdentifier" : "b", "name" : "N", "path" : "/N.app", "more" : [] } ] })");
  ASSERT_TRUE(read) << read.error().message;
  const std::string written = encodeCommitment(*read);
  // No text in this record contains whitespace, so any found here would be formatting.
  EXPECT_EQ(written.find_first_of(" \t\r\n"), std::string::npos) << written;

  const auto parsed = nlohmann::json::parse(written);
  // Parsed objects compare without regard to key order, yet a leftover or missing key still makes
  // them unequal.
  EXPECT_EQ(parsed,
            nlohmann::json::parse(R"({"id":"x","domains":["a.com"],"until":2.5,"applications":[)"
                                  R"({"bundleIdentifier":"b","name":"N","path":"/N.app"}]})"));
  EXPECT_TRUE(parsed.at("until").is_number_float());
}

// Equality and identity are stated separately because neither implies the other: a renamed
// application keeps its identity but is unequal, and the NFC and NFD spellings are equal with
// different identities.
struct ApplicationEqualityCase {
  FocusApplication a;
  FocusApplication b;
  bool equal;
  bool sameIdentity;
};

TEST(FocusApplication, EqualWhenEveryTextIsCanonicallyEqual) {
  const std::vector<ApplicationEqualityCase> cases = {
      {kNotes, kNotes, true, true},
      {kNotes, {kNotes.bundleIdentifier, "Notizen", kNotes.path}, false, true},
      {kNotes, {kNotes.bundleIdentifier, kNotes.name, "/Applications/Other.app"}, false, true},
      {kNotes, {"com.example.other", kNotes.name, kNotes.path}, false, false},
      {kNotes, {"com.example.Notes", kNotes.name, kNotes.path}, false, false},
      // precomposed (NFC) against decomposed (NFD) text in every field
      {{"com.example.caf\u00E9", "Caf\u00E9", "/Applications/Caf\u00E9.app"},
       {"com.example.cafe\u0301", "Cafe\u0301", "/Applications/Cafe\u0301.app"},
       true,
       false},
  };
  for (const ApplicationEqualityCase& c : cases) {
    EXPECT_EQ(c.a == c.b, c.equal) << c.a.name << " / " << c.b.name;
    // The comparison is repeated with the sides swapped to show that it is symmetric.
    EXPECT_EQ(c.b == c.a, c.equal) << c.b.name << " / " << c.a.name;
    // Identity is the bundle identifier as given; the policy refuses a repeated one.
    EXPECT_EQ(c.a.identity() == c.b.identity(), c.sameIdentity) << c.a.bundleIdentifier;
  }
}

struct CommitmentEqualityCase {
  std::string name;
  FocusCommitment a;
  FocusCommitment b;
  bool equal;
};

TEST(FocusCommitment, EqualWhenEveryFieldIsEqualInOrder) {
  const FocusCommitment base = commitment({"a.com", "b.org"}, {kNotes, kChat}, 1000.5);
  // Applies one change to a fresh copy of base, so each row differs from it in a single respect
  // and no change carries over to the next row.
  auto with = [&](auto change) {
    FocusCommitment changed = base;
    change(changed);
    return changed;
  };
  // Order counts in both lists, and letter case counts in the id, but the Unicode normal form does
  // not: U+00C5 equals A followed by U+030A. The time has no tolerance: the next double after
  // 1000.5 is only about 1.1e-13 later and already makes the records unequal.
  const std::vector<CommitmentEqualityCase> cases = {
      {"Same", base, base, true},
      {"DomainsReordered", base,
       with([](FocusCommitment& c) { std::swap(c.domains[0], c.domains[1]); }), false},
      {"ApplicationsReordered", base,
       with([](FocusCommitment& c) { std::swap(c.applications[0], c.applications[1]); }), false},
      {"DomainAdded", base, with([](FocusCommitment& c) { c.domains.push_back("c.net"); }), false},
      {"ApplicationDropped", base, with([](FocusCommitment& c) { c.applications.pop_back(); }),
       false},
      {"ApplicationRenamed", base,
       with([](FocusCommitment& c) { c.applications[0].name = "Notizen"; }), false},
      {"OtherId", base, with([](FocusCommitment& c) { c.id = "other"; }), false},
      {"IdInOtherLetterCase", base,
       with([](FocusCommitment& c) { c.id = "6f9619ff-8b86-d011-b42d-00c04fc964ff"; }), false},
      {"UntilOneUlpLater", base,
       with([](FocusCommitment& c) { c.until = std::nextafter(c.until, 2000.0); }), false},
      {"DomainsNfcAgainstNfd", commitment({"caf\u00E9.com", "\u00C5.se"}),
       commitment({"cafe\u0301.com", "A\u030A.se"}), true},
      {"IdNfcAgainstNfd", FocusCommitment{"\u00E9", {}, {}, 1},
       FocusCommitment{"e\u0301", {}, {}, 1}, true},
      {"ApplicationNfcAgainstNfd",
       commitment({}, {{"com.example.x", "\u00D6l", "/Applications/\u00D6l.app"}}),
       commitment({}, {{"com.example.x", "O\u0308l", "/Applications/O\u0308l.app"}}), true},
  };
  for (const CommitmentEqualityCase& c : cases) {
    EXPECT_EQ(c.a == c.b, c.equal) << c.name;
    EXPECT_EQ(c.b == c.a, c.equal) << c.name;
  }
}

}  // namespace
}  // namespace kolvex
