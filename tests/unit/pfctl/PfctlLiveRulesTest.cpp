#include "pfctl/LiveRules.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace kolvex::pf {
namespace {

// Listings as nft 1.0 prints them for the tool's table.
constexpr const char* kHead =
    R"({"nftables": [{"metainfo": {"version": "1.0.6", "json_schema_version": 1}},
    {"table": {"family": "inet", "name": "kolvex_pf", "handle": 2}},
    {"chain": {"family": "inet", "table": "kolvex_pf", "name": "output", "handle": 1,
               "type": "filter", "hook": "output", "prio": 0, "policy": "accept"}})";

std::string rule(const std::string& chain, const std::string& right, const std::string& verdict) {
  return R"(, {"rule": {"family": "inet", "table": "kolvex_pf", "chain": ")" + chain +
         R"(", "handle": 3, "expr": [{"match": {"op": "==", "left": {"payload": {"protocol": "ip",
         "field": "daddr"}}, "right": )" +
         right + R"(}}, {"match": {"op": "==", "left": {"meta": {"key": "l4proto"}},
         "right": "tcp"}}, )" +
         verdict + "]}}";
}

constexpr const char* kReject = R"({"reject": {"type": "tcp reset"}})";

struct LiveCase {
  const char* name;
  std::string listing;
  std::set<std::string> rejected;
};

class PfctlLiveRules : public testing::TestWithParam<LiveCase> {};

TEST_P(PfctlLiveRules, TellsWhatTheTableRejects) {
  const auto rejected = rejectedAddresses(GetParam().listing);
  ASSERT_TRUE(rejected) << rejected.error().message;
  EXPECT_EQ(*rejected, GetParam().rejected);
}

INSTANTIATE_TEST_SUITE_P(
    Listings, PfctlLiveRules,
    testing::Values(LiveCase{"NoTable", "", {}},
                    LiveCase{"FlushedTable", std::string(kHead) + "]}", {}},
                    LiveCase{"SetAndSingle",
                             std::string(kHead) +
                                 rule("output", R"({"set": ["192.0.2.1", "192.0.2.5"]})", kReject) +
                                 rule("output", R"("2001:DB8::1")", kReject) + "]}",
                             {"192.0.2.1", "192.0.2.5", "2001:db8::1"}},
                    LiveCase{"AcceptIsNoBlock",
                             std::string(kHead) +
                                 rule("output", R"("192.0.2.1")", R"({"accept": null})") + "]}",
                             {}},
                    LiveCase{
                        "NotAnOutputChain",
                        std::string(kHead) +
                            R"(, {"chain": {"family": "inet", "table": "kolvex_pf", "name": "other",
                        "handle": 9}})" +
                            rule("other", R"("192.0.2.1")", kReject) + "]}",
                        {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PfctlLiveRules, RefusesWhatIsNoListing) {
  EXPECT_FALSE(rejectedAddresses("Error: No such file or directory"));
  EXPECT_FALSE(rejectedAddresses(R"({"tables": []})"));
}

TEST(PfctlNamesQueue, MissedOnlyWhereTheChainIsLeftWithoutIt) {
  const std::string names =
      R"(, {"chain": {"family": "inet", "table": "kolvex_pf", "name": "names", "handle": 4}})";
  const auto namesRule = [](const std::string& expression) {
    return R"(, {"rule": {"family": "inet", "table": "kolvex_pf", "chain": "names", "handle": 5,
        "expr": [)" +
           expression + "]}}";
  };
  const std::string fallback = namesRule(R"({"reject": {"type": "tcp reset"}})");
  struct Case {
    const char* name;
    std::string listing;
    bool intact;
  };
  for (const Case& c : std::vector<Case>{
           {"no table", "", true},
           {"no names chain", std::string(kHead) + "]}", true},
           {"xtables target",
            std::string(kHead) + names +
                namesRule(R"({"xt": {"type": "target", "name": "NFQUEUE"}})") + fallback + "]}",
            true},
           {"native queue",
            std::string(kHead) + names +
                namesRule(R"({"queue": {"num": 7411, "flags": "bypass"}})") + "]}",
            true},
           {"only the fallback left", std::string(kHead) + names + fallback + "]}", false},
           {"flushed chain", std::string(kHead) + names + "]}", false},
           {"another target",
            std::string(kHead) + names + namesRule(R"({"xt": {"type": "target", "name": "LOG"}})") +
                "]}",
            false},
           {"not a listing", "{", false},
       }) {
    EXPECT_EQ(namesQueueIntact(c.listing), c.intact) << c.name;
  }
}

}  // namespace
}  // namespace kolvex::pf
