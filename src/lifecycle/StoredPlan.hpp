#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "commitment/FocusPlan.hpp"
#include "common/Error.hpp"
#include "lifecycle/RealTime.hpp"

namespace kolvex {

// How long a change that loosens a plan waits, in real time.
inline constexpr double kPlanChangeWait = 24 * 60 * 60;

// A change that loosens a plan, waiting for its day to pass: the plan as it will be, or
// nothing when it is being removed. Until then the plan in force still starts its blocks.
struct PendingPlanChange {
  std::optional<FocusPlan> plan;
  RealTimeMark asked;

  bool operator==(const PendingPlanChange&) const = default;
};

// One plan of one user, as the service keeps it in "plans.json".
struct StoredPlan {
  std::uint32_t owner = 0;
  FocusPlan plan;  // in force
  std::optional<PendingPlanChange> pending;

  bool operator==(const StoredPlan&) const = default;
};

// "plans.json": {"plans": [{"owner", "plan", "pending": {"plan" (null for a removal),
// "asked"}}]}. Other keys are ignored; anything missing or of another type fails the whole
// file, so that nothing is dropped without a word.
nlohmann::json storedPlanToJson(const StoredPlan& stored);
Result<StoredPlan> storedPlanFromJson(const nlohmann::json& json);
std::string encodePlanFile(const std::vector<StoredPlan>& plans);
Result<std::vector<StoredPlan>> decodePlanFile(std::string_view text);

}  // namespace kolvex
