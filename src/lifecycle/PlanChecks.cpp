#include "lifecycle/PlanChecks.hpp"

#include <algorithm>

#include "lifecycle/StartChecks.hpp"

namespace kolvex {
namespace {

constexpr const char* kInvalidPlan = "Choose a valid plan.";

}  // namespace

Result<FocusPlan> acceptablePlan(const platform::Platform& platform, std::string_view payload,
                                 std::uint64_t payloadSize, std::uint32_t caller) {
  if (std::max<std::uint64_t>(payloadSize, payload.size()) > kLargestPayload)
    return fail(blockerError("The blocklist is too large."));
  auto plan = decodePlan(payload);
  if (!plan) return fail(plan.error());
  if (!isUuidText(plan->id)) return fail(blockerError(kInvalidPlan));
  if (auto shape = checkPlanShape(*plan); !shape) return fail(shape.error());
  if (plan->domains.empty() && plan->applications.empty())
    return fail(blockerError("Add at least one website or app to the plan."));
  const FocusCommitment lists{plan->id, plan->domains, plan->applications, 0};
  if (auto checked = checkListsAsAStartDoes(platform, lists, caller); !checked)
    return fail(checked.error());
  return plan;
}

Result<std::string> acceptablePlanIdentifier(std::string_view payload, std::uint64_t payloadSize) {
  if (payloadSize != payload.size() || !isUuidText(payload))
    return fail(blockerError(kInvalidPlan));
  return std::string(payload);
}

}  // namespace kolvex
