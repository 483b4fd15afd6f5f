#include "enforcement/AddressResolution.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "support/FakeResolver.hpp"

namespace kolvex {
namespace {

struct AddressCase {
  std::string text;
  bool blockable;
  // GoogleTest finds this function by the argument's type and uses it to show the parameter. The
  // quotes keep the empty text visible.
  friend void PrintTo(const AddressCase& c, std::ostream* out) { *out << '"' << c.text << '"'; }
};

class BlockableAddress : public testing::TestWithParam<AddressCase> {};

TEST_P(BlockableAddress, FollowsTheRefusedRanges) {
  EXPECT_EQ(isBlockableAddress(GetParam().text), GetParam().blockable) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Ipv4, BlockableAddress,
    testing::Values(AddressCase{"93.184.216.34", true}, AddressCase{"0.1.2.3", false},
                    AddressCase{"1.0.0.0", true}, AddressCase{"9.255.255.255", true},
                    AddressCase{"10.0.0.1", false}, AddressCase{"11.0.0.1", true},
                    AddressCase{"126.255.255.255", true}, AddressCase{"127.0.0.1", false},
                    AddressCase{"128.0.0.1", true}, AddressCase{"223.255.255.255", true},
                    AddressCase{"224.0.0.1", false}, AddressCase{"255.255.255.255", false},
                    AddressCase{"100.63.0.1", true}, AddressCase{"100.64.0.1", false},
                    AddressCase{"100.127.255.255", false}, AddressCase{"100.128.0.1", true},
                    AddressCase{"169.253.1.1", true}, AddressCase{"169.254.1.1", false},
                    AddressCase{"169.255.1.1", true}, AddressCase{"172.15.0.1", true},
                    AddressCase{"172.16.0.1", false}, AddressCase{"172.31.255.255", false},
                    AddressCase{"172.32.0.1", true}, AddressCase{"192.167.0.1", true},
                    AddressCase{"192.168.1.1", false}, AddressCase{"192.169.0.1", true}));

// Texts the numeric conversion never writes, read by the rule's letter: empty pieces and
// pieces that are not numbers are dropped before the count of four is checked.
INSTANTIATE_TEST_SUITE_P(
    Ipv4Shapes, BlockableAddress,
    testing::Values(AddressCase{"", false}, AddressCase{"1.2.3", false},
                    AddressCase{"1.2.3.4.5", false}, AddressCase{"1.2.3.256", false},
                    AddressCase{"1.2.3.-1", false}, AddressCase{"1..2.3.4", true},
                    AddressCase{".1.2.3.4.", true}, AddressCase{"1.2.3.4.x", true},
                    AddressCase{"1.2.x.3", false}, AddressCase{"+1.2.3.4", true},
                    AddressCase{"1.2.3.99999999999999999999", false},
                    AddressCase{"-0.2.3.4", false}, AddressCase{"01.2.3.4", true}));

INSTANTIATE_TEST_SUITE_P(
    Ipv6, BlockableAddress,
    testing::Values(AddressCase{"2001:db8::1", true}, AddressCase{"2606:2800:220:1::1", true},
                    AddressCase{"::", false}, AddressCase{"::1", false}, AddressCase{"::2", true},
                    AddressCase{"fc00::1", false}, AddressCase{"fd12:3456::1", false},
                    AddressCase{"fe80::1", false}, AddressCase{"fe80::1%eth0", false},
                    AddressCase{"2001:db8::1%2", false}, AddressCase{"fe81::1", true},
                    AddressCase{"febf::1", true}, AddressCase{"ff02::1", false},
                    AddressCase{"::ffff:93.184.216.34", false},
                    AddressCase{"::fffe:1.2.3.4", true}));

// The resolver would answer with a blockable address, so a stray lookup would show in the result
// as well as in the recorded hosts.
TEST(ResolveAddresses, EmptyListLooksNothingUp) {
  struct CountingResolver final : platform::Resolver {
    // Mutable because the interface makes the lookup const while the test has to record it.
    mutable std::vector<std::string> hosts;
    std::vector<std::string> numericAddresses(const std::string& host) const override {
      hosts.push_back(host);
      return {"93.184.216.34"};
    }
  } resolver;
  EXPECT_TRUE(resolveAddresses(resolver, {}).empty());
  EXPECT_TRUE(resolver.hosts.empty());
}

struct ResolveCase {
  // Also becomes the last part of the test's name, so it must be unique and hold only letters,
  // digits and underscores.
  const char* name;
  std::map<std::string, std::vector<std::string>> answers;
  std::vector<std::string> domains;
  std::vector<std::string> expected;
  friend void PrintTo(const ResolveCase& c, std::ostream* out) { *out << c.name; }
};

class Resolve : public testing::TestWithParam<ResolveCase> {};

TEST_P(Resolve, GivesSortedUniqueBlockableAddresses) {
  const test::FakeResolver resolver(GetParam().answers);
  EXPECT_EQ(resolveAddresses(resolver, GetParam().domains), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Resolve,
    testing::Values(ResolveCase{"BareNameOnly",
                                {{"a.test", {"192.0.2.1", "2001:db8::1"}}},
                                {"a.test"},
                                {"192.0.2.1", "2001:db8::1"}},
                    ResolveCase{"WwwVariantAdds",
                                {{"a.test", {"192.0.2.1"}}, {"www.a.test", {"198.51.100.7"}}},
                                {"a.test"},
                                {"192.0.2.1", "198.51.100.7"}},
                    ResolveCase{"WwwFormedEvenForWwwDomains",
                                {{"www.www.a.test", {"192.0.2.9"}}},
                                {"www.a.test"},
                                {"192.0.2.9"}},
                    ResolveCase{"SharedAnswersOnce",
                                {{"a.test", {"192.0.2.1", "192.0.2.1", "2001:db8::1"}},
                                 {"www.a.test", {"2001:db8::1", "192.0.2.1"}},
                                 {"b.test", {"192.0.2.1"}}},
                                {"a.test", "b.test"},
                                {"192.0.2.1", "2001:db8::1"}},
                    ResolveCase{
                        "PrivateAnswersDropped",
                        {{"a.test", {"10.1.2.3", "192.168.0.4", "127.0.0.1", "fe80::1%eth0"}},
                         {"www.a.test", {"::1"}}},
                        {"a.test"},
                        {}},
                    // Byte order: "1..." before "2...", whatever the length; IPv6 among IPv4 by
                    // first character; the order of websites and answers does not matter.
                    ResolveCase{"ByteOrder",
                                {{"z.test", {"2001:db8::5", "203.0.113.9", "100.1.1.1"}},
                                 {"a.test", {"9.9.9.9", "11.0.0.1", "1.1.1.1", "2.2.2.2"}},
                                 {"www.a.test", {"a000::1", "198.51.100.1"}}},
                                {"z.test", "a.test"},
                                {"1.1.1.1", "100.1.1.1", "11.0.0.1", "198.51.100.1", "2.2.2.2",
                                 "2001:db8::5", "203.0.113.9", "9.9.9.9", "a000::1"}},
                    ResolveCase{"NothingResolves", {}, {"a.test", "b.test"}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Holds every lookup until `width` of them are in flight at once (or every name has started),
// so the test sees both that lookups overlap and how many at most, without timing anything.
class GatedResolver final : public platform::Resolver {
 public:
  // The width is the number of lookups that must be in flight before a group is let go; the total
  // is the number of lookups expected over the whole run.
  GatedResolver(std::size_t width, std::size_t total) : width_(width), total_(total) {}

  std::vector<std::string> numericAddresses(const std::string& host) const override {
    {
      std::unique_lock lock(mutex_);
      ++inFlight_;
      ++started_;
      maxInFlight_ = std::max(maxInFlight_, inFlight_);
      // The second condition frees the last group. With 200 lookups and a width of 32, the final
      // ones may be too few to fill the width and would otherwise wait for callers that never
      // come. It stays true afterwards, so later calls pass straight through.
      if (inFlight_ >= width_ || started_ >= total_) {
        ++generation_;
        released_.notify_all();
      } else if (!gaveUp_) {
        // The time limit only keeps a broken implementation from hanging the test; after one
        // wait runs out, no lookup waits again.
        const auto generation = generation_;
        // wait_for returns the predicate's value, so false means that the time ran out. Comparing
        // with the generation seen on arrival keeps a spurious wake-up from counting as a release,
        // and lets a waiter leave even if newer callers have arrived since.
        gaveUp_ = !released_.wait_for(lock, std::chrono::seconds(2),
                                      [&] { return generation_ != generation; });
      }
      // Still under the lock, which wait_for takes again before it returns, so the count stays
      // exact.
      --inFlight_;
    }
    // Answers in an order of its own, different for every host, with overlaps between hosts.
    const auto seed = std::hash<std::string>{}(host);
    // The last address lies in a refused range, so every answer has something to filter out. The
    // small remainders make different hosts share addresses: the first can take 50 values and the
    // second 7, for 200 hosts.
    return {"192.0.2." + std::to_string(seed % 50 + 1), "2001:db8::" + std::to_string(seed % 7),
            "10.0.0." + std::to_string(seed % 3)};
  }

  std::size_t maxInFlight() const {
    std::lock_guard lock(mutex_);
    return maxInFlight_;
  }

 private:
  const std::size_t width_;
  const std::size_t total_;
  mutable std::mutex mutex_;
  mutable std::condition_variable released_;
  mutable std::size_t inFlight_ = 0;
  mutable std::size_t started_ = 0;
  mutable std::size_t maxInFlight_ = 0;
  // Counts releases. A plain flag would have to be reset before the next group, and a slow waiter
  // could miss it.
  mutable std::size_t generation_ = 0;
  mutable bool gaveUp_ = false;
};

TEST(ResolveAddresses, ConcurrentLookupsGiveTheOneByOneResult) {
  std::vector<std::string> domains;
  for (int i = 0; i < 100; ++i) domains.push_back("site" + std::to_string(i) + ".test");
  GatedResolver resolver(32, domains.size() * 2);

  const auto addresses = resolveAddresses(resolver, domains);

  std::set<std::string> expected;
  for (const auto& domain : domains) {
    for (const auto& host : {domain, "www." + domain}) {
      // Uses the same resolver, whose gate is open by now because all 200 lookups have started.
      // These calls run one at a time, so they cannot raise the maximum that is checked below.
      for (const auto& address : resolver.numericAddresses(host)) {
        if (isBlockableAddress(address)) expected.insert(address);
      }
    }
  }
  EXPECT_EQ(addresses, std::vector<std::string>(expected.begin(), expected.end()));
  // An exact match sets both bounds: fewer than 32 means that the lookups did not overlap enough,
  // more means that their number was not limited.
  EXPECT_EQ(resolver.maxInFlight(), 32u);
}

}  // namespace
}  // namespace kolvex
