#include "lifecycle/AddressDrift.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace kolvex {
namespace {

using Addresses = std::vector<std::string>;

struct MergeCase {
  const char* name;
  Addresses blocked;
  std::vector<WebsiteAnswers> answers;
  DriftLedger ledgerBefore;
  DriftMerge expected;
  DriftLedger ledgerAfter;
  friend void PrintTo(const MergeCase& c, std::ostream* out) { *out << c.name; }
};

// Small caps, so that a case shows where they bite: 2 new per website, 5 in all.
constexpr DriftCaps kSmallCaps{.perWebsite = 2, .inAll = 5};

class DriftMergeTable : public testing::TestWithParam<MergeCase> {};

TEST_P(DriftMergeTable, AddsOnlyNewBlockableAddressesWithinTheCaps) {
  DriftLedger ledger = GetParam().ledgerBefore;
  EXPECT_EQ(mergeDriftedAddresses(GetParam().blocked, GetParam().answers, ledger, kSmallCaps),
            GetParam().expected);
  EXPECT_EQ(ledger, GetParam().ledgerAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DriftMergeTable,
    testing::Values(
        MergeCase{"NewAnswersJoinTheListInByteOrder",
                  {"93.184.216.34"},
                  {{"a.example", {"203.0.113.9", "93.184.216.34", "2001:db8::9"}}},
                  {},
                  {{"2001:db8::9", "203.0.113.9", "93.184.216.34"},
                   {"2001:db8::9", "203.0.113.9"},
                   {},
                   false},
                  {{{"a.example", 2}}, {}, false}},
        MergeCase{"AnswersThatAreNoWebsiteAddressAreLeftOut",
                  {"192.0.2.1"},
                  {{"a.example",
                    {"0.0.0.0", "::", "127.0.0.1", "10.1.1.1", "192.168.1.1", "::ffff:192.0.2.9",
                     "fe80::1%eth0", "fd00::1", "ff02::1"}}},
                  {},
                  {{"192.0.2.1"}, {}, {}, false},
                  {}},
        MergeCase{"NothingIsEverRemoved",
                  {"192.0.2.1", "192.0.2.2"},
                  {{"a.example", {"192.0.2.3"}}, {"b.example", {}}},
                  {},
                  {{"192.0.2.1", "192.0.2.2", "192.0.2.3"}, {"192.0.2.3"}, {}, false},
                  {{{"a.example", 1}}, {}, false}},
        MergeCase{"AnAddressTwiceOrAlreadyBlockedCountsOnce",
                  {"192.0.2.1"},
                  {{"a.example", {"192.0.2.1", "192.0.2.7", "192.0.2.7"}},
                   {"b.example", {"192.0.2.7", "192.0.2.1"}}},
                  {},
                  {{"192.0.2.1", "192.0.2.7"}, {"192.0.2.7"}, {}, false},
                  {{{"a.example", 1}}, {}, false}},
        MergeCase{"AWebsiteAddsAtMostItsCapTheSmallestFirst",
                  {},
                  {{"a.example", {"192.0.2.9", "192.0.2.8", "192.0.2.7"}},
                   {"b.example", {"198.51.100.1"}}},
                  {},
                  {{"192.0.2.7", "192.0.2.8", "198.51.100.1"},
                   {"192.0.2.7", "192.0.2.8", "198.51.100.1"},
                   {"a.example"},
                   false},
                  {{{"a.example", 2}, {"b.example", 1}}, {"a.example"}, false}},
        MergeCase{"TheWebsiteCapCountsEarlierRoundsAndIsReportedOnce",
                  {"192.0.2.1", "192.0.2.2"},
                  {{"a.example", {"192.0.2.3", "192.0.2.4"}}},
                  {{{"a.example", 1}}, {}, false},
                  {{"192.0.2.1", "192.0.2.2", "192.0.2.3"}, {"192.0.2.3"}, {"a.example"}, false},
                  {{{"a.example", 2}}, {"a.example"}, false}},
        MergeCase{"AReachedWebsiteCapIsNotReportedAgain",
                  {"192.0.2.1"},
                  {{"a.example", {"192.0.2.5"}}},
                  {{{"a.example", 2}}, {"a.example"}, false},
                  {{"192.0.2.1"}, {}, {}, false},
                  {{{"a.example", 2}}, {"a.example"}, false}},
        MergeCase{"KnownAnswersDoNotMeetAReachedCap",
                  {"192.0.2.1", "192.0.2.2"},
                  {{"a.example", {"192.0.2.1", "192.0.2.2"}}},
                  {{{"a.example", 2}}, {}, false},
                  {{"192.0.2.1", "192.0.2.2"}, {}, {}, false},
                  {{{"a.example", 2}}, {}, false}},
        MergeCase{"TheWholeListStopsAtItsCapStartAddressesIncluded",
                  {"192.0.2.1", "192.0.2.2", "192.0.2.3"},
                  {{"a.example", {"198.51.100.1"}},
                   {"b.example", {"203.0.113.2", "203.0.113.1"}},
                   {"c.example", {"203.0.113.50"}}},
                  {},
                  {{"192.0.2.1", "192.0.2.2", "192.0.2.3", "198.51.100.1", "203.0.113.1"},
                   {"198.51.100.1", "203.0.113.1"},
                   {},
                   true},
                  {{{"a.example", 1}, {"b.example", 1}}, {}, true}},
        MergeCase{
            "AReachedListCapIsNotReportedAgain",
            {"192.0.2.1", "192.0.2.2", "192.0.2.3", "192.0.2.4", "192.0.2.5"},
            {{"a.example", {"198.51.100.1"}}},
            {{}, {}, true},
            {{"192.0.2.1", "192.0.2.2", "192.0.2.3", "192.0.2.4", "192.0.2.5"}, {}, {}, false},
            {{}, {}, true}}),
    [](const auto& info) { return std::string(info.param.name); });

// Distinct documentation and public-looking addresses: 10.x would not be blockable.
Addresses numbered(int first, int count) {
  Addresses addresses;
  for (int i = first; i < first + count; ++i)
    addresses.push_back("198." + std::to_string(18 + i / 65536) + "." +
                        std::to_string(i / 256 % 256) + "." + std::to_string(i % 256));
  return addresses;
}

TEST(DriftMerge, AWebsiteGivesAtMost64NewAddressesOverTheBlock) {
  DriftLedger ledger;
  auto first = mergeDriftedAddresses({}, {{"cdn.example", numbered(0, 50)}}, ledger);
  EXPECT_EQ(first.added.size(), 50u);
  EXPECT_TRUE(first.newlyCappedWebsites.empty());
  auto second = mergeDriftedAddresses(first.addresses, {{"cdn.example", numbered(50, 50)}}, ledger);
  EXPECT_EQ(second.added.size(), 14u);
  EXPECT_EQ(second.addresses.size(), 64u);
  EXPECT_EQ(second.newlyCappedWebsites, Addresses{"cdn.example"});
}

TEST(DriftMerge, TheBlockHoldsAtMost2000AddressesInAll) {
  DriftLedger ledger;
  const Addresses start = numbered(0, 1900);
  std::vector<WebsiteAnswers> answers;
  for (int website = 0; website < 3; ++website)
    answers.push_back(
        {"site" + std::to_string(website) + ".example", numbered(10000 + website * 60, 60)});
  auto merge = mergeDriftedAddresses(start, answers, ledger);
  EXPECT_EQ(merge.addresses.size(), 2000u);
  EXPECT_EQ(merge.added.size(), 100u);
  EXPECT_TRUE(merge.newlyCappedInAll);
}

TEST(DriftMerge, HostsAreEachWebsiteThenItsWwwFormAndTheirAnswersGoTogether) {
  const Addresses domains{"a.example", "www.b.example"};
  EXPECT_EQ(driftHosts(domains),
            (Addresses{"a.example", "www.a.example", "www.b.example", "www.www.b.example"}));
  EXPECT_EQ(answersPerWebsite(domains, {{"192.0.2.1"}, {"192.0.2.2"}, {}, {"192.0.2.4"}}),
            (std::vector<WebsiteAnswers>{{"a.example", {"192.0.2.1", "192.0.2.2"}},
                                         {"www.b.example", {"192.0.2.4"}}}));
  // Fewer answers than hosts (a query that gave up) leave the rest empty.
  EXPECT_EQ(answersPerWebsite(domains, {{"192.0.2.1"}}),
            (std::vector<WebsiteAnswers>{{"a.example", {"192.0.2.1"}}, {"www.b.example", {}}}));
}

}  // namespace
}  // namespace kolvex
