#include "lifecycle/StoredPlan.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <ostream>

namespace kolvex {
namespace {

FocusPlan plan(const char* name) {
  return FocusPlan{"A1B2C3D4-0000-4000-8000-000000000001",
                   name,
                   {"example.com"},
                   {},
                   0x1F,
                   540,
                   180,
                   "Europe/Berlin"};
}

TEST(PlanFile, EveryPlanAndWhatWaitsReadsBack) {
  const std::vector<StoredPlan> plans{
      {1000, plan("Work"), std::nullopt},
      {1000, plan("Evening"), PendingPlanChange{plan("Evening, shorter"), {5, 60, 77, 1234.5}}},
      {4294967295u, plan("Gone"), PendingPlanChange{std::nullopt, {9, 0, 0, 0}}},
  };
  auto read = decodePlanFile(encodePlanFile(plans));
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(*read, plans);
  const auto json = nlohmann::json::parse(encodePlanFile(plans));
  EXPECT_FALSE(json["plans"][0].contains("pending"));
  EXPECT_TRUE(json["plans"][2]["pending"]["plan"].is_null());
}

struct BrokenCase {
  std::string name;
  std::string text;
  friend void PrintTo(const BrokenCase& c, std::ostream* out) { *out << c.name; }
};

class PlanFileBroken : public testing::TestWithParam<BrokenCase> {};

// Nothing is dropped quietly: any fault fails the whole file, so that it is kept aside.
TEST_P(PlanFileBroken, FailsTheWholeFile) {
  EXPECT_FALSE(decodePlanFile(GetParam().text));
}

const std::string kPlan = encodePlan(plan("Work"));

INSTANTIATE_TEST_SUITE_P(
    Cases, PlanFileBroken,
    testing::Values(
        BrokenCase{"NotJson", "{\"plans\": ["}, BrokenCase{"Empty", ""},
        BrokenCase{"NoPlans", "{}"}, BrokenCase{"PlansNotAList", "{\"plans\":{}}"},
        BrokenCase{"OwnerNegative", "{\"plans\":[{\"owner\":-1,\"plan\":" + kPlan + "}]}"},
        BrokenCase{"OwnerTooLarge", "{\"plans\":[{\"owner\":4294967296,\"plan\":" + kPlan + "}]}"},
        BrokenCase{"PlanBroken", "{\"plans\":[{\"owner\":1,\"plan\":{\"id\":\"x\"}}]}"},
        BrokenCase{"PendingWithoutMark", "{\"plans\":[{\"owner\":1,\"plan\":" + kPlan +
                                             ",\"pending\":{\"plan\":null}}]}"},
        BrokenCase{"PendingMarkBroken",
                   "{\"plans\":[{\"owner\":1,\"plan\":" + kPlan +
                       ",\"pending\":{\"plan\":null,\"asked\":{\"since\":\"x\"}}}]}"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace kolvex
