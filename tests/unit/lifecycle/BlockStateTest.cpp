#include "lifecycle/BlockState.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>

namespace kolvex {
namespace {

// The half second is exact in a double, so the test can compare `until` with plain equality.
const std::string kCommitment =
    R"({"id":"6F1C2A4E-9B1D-4C55-8E0A-3D2B1C4E5F60","domains":["example.com"],"until":800000000.5})";

// Puts a comma before the members only when there are some. Members of "boot":0 give
// {"commitment":{...},"boot":0}.
std::string stateText(const std::string& members) {
  return R"({"commitment":)" + kCommitment + (members.empty() ? "" : "," + members) + "}";
}

// The defaults let refused rows end after `decodes`, since the expected values are read only when
// decoding succeeds.
struct DecodeCase {
  const char* name;
  std::string members;  // besides "commitment"
  bool decodes;
  std::uint32_t owner = 0;
  std::optional<std::string> token = std::nullopt;
  std::int64_t boot = 0;
  friend void PrintTo(const DecodeCase& c, std::ostream* out) { *out << c.name; }
};

class BlockStateDecode : public testing::TestWithParam<DecodeCase> {};

TEST_P(BlockStateDecode, ReadsTheStoredForm) {
  const DecodeCase& c = GetParam();
  auto state = decodeBlockState(stateText(c.members));
  // Has to stop the test on a mismatch: the lines below read either the error or the value, and
  // only one of them exists.
  ASSERT_EQ(state.has_value(), c.decodes) << (state ? "" : state.error().message);
  if (!c.decodes) {
    // A refusal carries the same domain whichever member caused it, so callers can't tell the
    // cases apart by it.
    EXPECT_EQ(state.error().domain, "JSON");
    EXPECT_FALSE(state.error().message.empty());
    return;
  }
  EXPECT_EQ(state->owner, c.owner);
  EXPECT_EQ(state->token, c.token);
  EXPECT_EQ(state->boot, c.boot);
  EXPECT_EQ(state->commitment.domains, std::vector<std::string>{"example.com"});
  EXPECT_EQ(state->commitment.until, 800000000.5);
}

// The owner is an unsigned 32-bit number: 4294967295 decodes, while 4294967296, -1 and 1.5 are
// refused. The boot time is a signed 64-bit number, and both of its ends decode. A null token and
// a missing one mean the same, but a token written as a number is refused. Unknown keys are
// ignored; owner, addresses and boot must be there.
INSTANTIATE_TEST_SUITE_P(
    Table, BlockStateDecode,
    testing::Values(
        DecodeCase{"token",
                   R"("owner":501,"addresses":["192.0.2.1"],"token":"42","boot":1700000000)", true,
                   501, "42", 1700000000},
        DecodeCase{"tokenNull", R"("owner":501,"addresses":[],"token":null,"boot":7)", true, 501,
                   std::nullopt, 7},
        DecodeCase{"tokenMissing", R"("owner":501,"addresses":[],"boot":7)", true, 501,
                   std::nullopt, 7},
        DecodeCase{"extraKey", R"("owner":1,"addresses":[],"boot":0,"version":3)", true, 1,
                   std::nullopt, 0},
        DecodeCase{"ownerLargest", R"("owner":4294967295,"addresses":[],"boot":0)", true,
                   4294967295u},
        DecodeCase{"bootExtremes", R"("owner":0,"addresses":[],"boot":-9223372036854775808)", true,
                   0, std::nullopt, INT64_MIN},
        DecodeCase{"bootLargest", R"("owner":0,"addresses":[],"boot":9223372036854775807)", true, 0,
                   std::nullopt, INT64_MAX},
        DecodeCase{"ownerNegative", R"("owner":-1,"addresses":[],"boot":0)", false},
        DecodeCase{"ownerTooLarge", R"("owner":4294967296,"addresses":[],"boot":0)", false},
        DecodeCase{"ownerFraction", R"("owner":1.5,"addresses":[],"boot":0)", false},
        DecodeCase{"ownerText", R"("owner":"501","addresses":[],"boot":0)", false},
        DecodeCase{"ownerMissing", R"("addresses":[],"boot":0)", false},
        DecodeCase{"bootMissing", R"("owner":501,"addresses":[])", false},
        DecodeCase{"bootTooLarge", R"("owner":0,"addresses":[],"boot":9223372036854775808)", false},
        DecodeCase{"bootText", R"("owner":0,"addresses":[],"boot":"1")", false},
        DecodeCase{"addressesMissing", R"("owner":0,"boot":0)", false},
        DecodeCase{"addressNotText", R"("owner":0,"addresses":[1],"boot":0)", false},
        DecodeCase{"tokenNumber", R"("owner":0,"addresses":[],"token":42,"boot":0)", false}),
    [](const auto& info) { return std::string(info.param.name); });

// In order: no commitment, a commitment with the id "x" and no `until`, a commitment that is text,
// an array, empty text, and an object cut off after a key.
TEST(BlockStateDecodeWhole, RefusesWhatIsNotAStateObject) {
  for (const std::string& text :
       {std::string(R"({"owner":0,"addresses":[],"boot":0})"),
        std::string(R"({"commitment":{"id":"x","domains":[]},"owner":0,"addresses":[],"boot":0})"),
        std::string(R"({"commitment":"x","owner":0,"addresses":[],"boot":0})"), std::string("[]"),
        std::string(""), std::string("{\"owner\":")}) {
    EXPECT_FALSE(decodeBlockState(text).has_value()) << text;
  }
}

TEST(BlockStateEncode, LeavesOutAnAbsentTokenAndReadsBackEqual) {
  BlockState state;
  state.commitment.id = "6F1C2A4E-9B1D-4C55-8E0A-3D2B1C4E5F60";
  state.commitment.domains = {"example.com"};
  // A quarter second is exact in binary, so the comparison after the round trip needs no
  // tolerance.
  state.commitment.until = 800000000.25;
  state.owner = 501;
  state.addresses = {"192.0.2.1", "2001:db8::1"};
  // A negative boot time shows that the sign survives the round trip.
  state.boot = -3;

  for (const std::optional<std::string>& token :
       {std::optional<std::string>(), std::optional<std::string>("18446744073709551615")}) {
    state.token = token;
    auto text = encodeBlockState(state);
    ASSERT_TRUE(text.has_value());
    // The text is compact, without blanks or line feeds. This check works only while no value in
    // the record contains a blank itself.
    EXPECT_EQ(text->find_first_of(" \n"), std::string::npos) << *text;
    // An absent token leaves the key out altogether; it isn't written as null, although decoding
    // accepts that too.
    EXPECT_EQ(nlohmann::json::parse(*text).contains("token"), token.has_value()) << *text;
    auto back = decodeBlockState(*text);
    ASSERT_TRUE(back.has_value()) << back.error().message;
    EXPECT_EQ(*back, state);
  }
}

// The timing members come and go together: a file from before them loads untimed, a file with
// only some of them is not one the service wrote.
TEST(BlockStateTiming, WrittenTogetherAndReadBackOrAbsentInAnOlderFile) {
  const std::string base = R"("owner":501,"addresses":[],"boot":7)";
  auto older = decodeBlockState(stateText(base));
  ASSERT_TRUE(older.has_value());
  EXPECT_FALSE(older->timing.has_value());

  BlockState timed = *older;
  timed.timing = BlockTiming{.started = 760000000.5,
                             .length = 7200,
                             .elapsed = 61.25,
                             .elapsedAt = 5123.5,
                             .elapsedBoot = 1700000000};
  auto text = encodeBlockState(timed);
  ASSERT_TRUE(text.has_value());
  const auto json = nlohmann::json::parse(*text);
  for (const char* key : {"started", "length", "elapsed", "elapsedAt", "elapsedBoot"})
    EXPECT_TRUE(json.contains(key)) << key;
  auto back = decodeBlockState(*text);
  ASSERT_TRUE(back.has_value()) << back.error().message;
  EXPECT_EQ(*back, timed);

  for (const std::string& partial :
       {base + R"(,"length":60)",
        base + R"(,"started":1,"length":60,"elapsed":0,"elapsedAt":"0","elapsedBoot":7)",
        base + R"(,"started":1,"length":60,"elapsed":0,"elapsedAt":0,"elapsedBoot":0.5)"}) {
    EXPECT_FALSE(decodeBlockState(stateText(partial)).has_value()) << partial;
  }
}

TEST(BlockStateEncode, FailsOnTextThatIsNotUtf8) {
  BlockState state;
  // The byte 0xFF never occurs in UTF-8, so this address can't be put into JSON text and encoding
  // has to report an error.
  state.addresses = {"\xff"};
  EXPECT_FALSE(encodeBlockState(state).has_value());
}

struct TokenCase {
  const char* name;
  std::optional<std::string> token;
  std::int64_t recordBoot;
  std::int64_t currentBoot;
  std::optional<std::string> usable;
  friend void PrintTo(const TokenCase& c, std::ostream* out) { *out << c.name; }
};

class UsableToken : public testing::TestWithParam<TokenCase> {};

// The token is handed out only when both boot times are equal: 1700000000 against 1700000500 gives
// nothing.
TEST_P(UsableToken, OnlyInTheBootThatObtainedIt) {
  const TokenCase& c = GetParam();
  BlockState state;
  state.token = c.token;
  state.boot = c.recordBoot;
  EXPECT_EQ(usableToken(state, c.currentBoot), c.usable);
}

// A current boot time of 0 matches only a recorded 0. Against a recorded 1700000000 it counts as
// another boot, so the token is withheld.
INSTANTIATE_TEST_SUITE_P(
    Table, UsableToken,
    testing::Values(TokenCase{"sameBoot", "7", 1700000000, 1700000000, "7"},
                    TokenCase{"otherBoot", "7", 1700000000, 1700000500, std::nullopt},
                    TokenCase{"noToken", std::nullopt, 5, 5, std::nullopt},
                    // An unreadable boot time is 0 both times: the token counts as usable.
                    TokenCase{"bootUnknownTwice", "7", 0, 0, "7"},
                    TokenCase{"bootUnknownNow", "7", 1700000000, 0, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kolvex
