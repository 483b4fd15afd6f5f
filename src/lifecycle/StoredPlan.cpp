#include "lifecycle/StoredPlan.hpp"

#include <limits>
#include <nlohmann/json.hpp>

#include "commitment/JsonMembers.hpp"

namespace kolvex {
namespace {

using nlohmann::json;

Result<std::uint32_t> ownerFrom(const json& object) {
  auto owner = member(object, "owner");
  if (!owner) return fail(owner.error());
  if (!(*owner)->is_number_unsigned() ||
      (*owner)->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
    return fail(jsonError("member \"owner\" is not a user ID"));
  return static_cast<std::uint32_t>((*owner)->get<std::uint64_t>());
}

Result<std::optional<PendingPlanChange>> pendingFrom(const json& object) {
  const auto found = object.find("pending");
  if (found == object.end() || found->is_null()) return std::optional<PendingPlanChange>();
  if (!found->is_object()) return fail(jsonError("member \"pending\" is not an object"));
  auto plan = member(*found, "plan");
  if (!plan) return fail(plan.error());
  PendingPlanChange pending;
  if (!(*plan)->is_null()) {
    auto read = planFromJson(**plan);
    if (!read) return fail(read.error());
    pending.plan = std::move(*read);
  }
  auto asked = member(*found, "asked");
  if (!asked) return fail(asked.error());
  auto mark = realTimeMarkFromJson(**asked);
  if (!mark) return fail(mark.error());
  pending.asked = *mark;
  return std::optional<PendingPlanChange>(std::move(pending));
}

}  // namespace

json storedPlanToJson(const StoredPlan& stored) {
  json object{{"owner", stored.owner}, {"plan", planToJson(stored.plan)}};
  if (stored.pending) {
    object["pending"] =
        json{{"plan", stored.pending->plan ? planToJson(*stored.pending->plan) : json(nullptr)},
             {"asked", realTimeMarkToJson(stored.pending->asked)}};
  }
  return object;
}

Result<StoredPlan> storedPlanFromJson(const json& object) {
  if (!object.is_object()) return fail(jsonError("a stored plan is not an object"));
  auto owner = ownerFrom(object);
  if (!owner) return fail(owner.error());
  auto plan = member(object, "plan");
  if (!plan) return fail(plan.error());
  auto read = planFromJson(**plan);
  if (!read) return fail(read.error());
  auto pending = pendingFrom(object);
  if (!pending) return fail(pending.error());
  return StoredPlan{*owner, std::move(*read), std::move(*pending)};
}

std::string encodePlanFile(const std::vector<StoredPlan>& plans) {
  json list = json::array();
  for (const StoredPlan& stored : plans) list.push_back(storedPlanToJson(stored));
  return json{{"plans", std::move(list)}}.dump(-1, ' ', false, json::error_handler_t::replace);
}

Result<std::vector<StoredPlan>> decodePlanFile(std::string_view text) {
  json parsed;
  try {
    parsed = json::parse(text.begin(), text.end());
  } catch (const json::exception& error) {
    return fail(jsonError(error.what()));
  }
  if (!parsed.is_object()) return fail(jsonError("the plans file is not a JSON object"));
  auto list = member(parsed, "plans");
  if (!list) return fail(list.error());
  if (!(*list)->is_array()) return fail(jsonError("member \"plans\" is not an array"));
  std::vector<StoredPlan> plans;
  for (const json& element : **list) {
    auto stored = storedPlanFromJson(element);
    if (!stored) return fail(stored.error());
    plans.push_back(std::move(*stored));
  }
  return plans;
}

}  // namespace kolvex
