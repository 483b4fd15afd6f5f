#include "enforcement/PacketFilterCheck.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace kolvex {
namespace {

TEST(PacketFilterCheckTest, ListedAddressesAreTheLastWordOfEachRule) {
  EXPECT_TRUE(listedAddresses("").empty());
  EXPECT_TRUE(listedAddresses("\n  \n").empty());
  // The stand-in's listing, and the real tool's longer form of the same rules.
  EXPECT_EQ(listedAddresses("block return out quick to 192.0.2.1\n"
                            "block return out quick inet6 from any to 2001:DB8::1\r\n\n"),
            (std::set<std::string>{"192.0.2.1", "2001:db8::1"}));
}

struct TokenCase {
  const char* listing;
  const char* token;
  bool listed;
};

class ReferencesListing : public testing::TestWithParam<TokenCase> {};

TEST_P(ReferencesListing, NamesTheTokenAsAWholeNumber) {
  EXPECT_EQ(listsToken(GetParam().listing, GetParam().token), GetParam().listed)
      << GetParam().listing << " / " << GetParam().token;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReferencesListing,
    testing::Values(TokenCase{"TOKENS:\n7\n", "7", true}, TokenCase{"TOKENS:\n7\n", "+7", true},
                    TokenCase{"TOKENS:\n17\n", "7", false},
                    TokenCase{"TOKENS:\n71 pfctl\n", "7", false},
                    TokenCase{"PID Process TOKEN\n312 pfctl 18446744073709551615 12:00:01\n",
                              "18446744073709551615", true},
                    TokenCase{"Token : 7\n", "7", true},
                    TokenCase{"312 pfctl 99 12:00:01\n", "12", false},
                    TokenCase{"TOKENS:\n", "7", false}, TokenCase{"TOKENS:\n7\n", "x", false}));

}  // namespace
}  // namespace kolvex
