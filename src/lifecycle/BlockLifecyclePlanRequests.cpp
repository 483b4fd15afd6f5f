#include <nlohmann/json.hpp>

#include "lifecycle/BlockLifecyclePrivate.hpp"
#include "lifecycle/PlanChecks.hpp"

namespace kolvex {
namespace {

using nlohmann::json;

BlockReply refusal(std::string message) {
  return BlockReply{std::nullopt, std::move(message)};
}

json windowJson(const std::optional<PlanWindow>& window) {
  if (!window) return nullptr;
  return json{{"start", window->start}, {"end", window->end}};
}

}  // namespace

// What a client shows of one plan. "next" is the window in progress or the next to begin of
// the plan in force; a pending change says when it takes effect ("effectiveAt", wall clock).
std::string BlockLifecycle::planEntry(const StoredPlan& stored) const {
  return entryJson(stored).dump(-1, ' ', false, json::error_handler_t::replace);
}

nlohmann::json BlockLifecycle::entryJson(const StoredPlan& stored) const {
  json entry{{"plan", planToJson(stored.plan)},
             {"next", windowJson(currentOrNextWindow(stored.plan, platform_.now()))}};
  if (stored.pending) {
    entry["pending"] =
        json{{"plan", stored.pending->plan ? planToJson(*stored.pending->plan) : json(nullptr)},
             {"askedAt", stored.pending->asked.since},
             {"effectiveAt", plans_.effectiveAt(*stored.pending)}};
  }
  return entry;
}

BlockReply BlockLifecycle::listPlans(std::uint32_t callerUserID) {
  expectOnQueue();
  const StatusUpdate update(*this);
  plans_.keepTime();
  json list = json::array();
  for (const StoredPlan& stored : plans_.plansOf(callerUserID)) list.push_back(entryJson(stored));
  return BlockReply{list.dump(-1, ' ', false, json::error_handler_t::replace), std::nullopt};
}

BlockReply BlockLifecycle::savePlan(std::string_view payload, std::uint64_t payloadSize,
                                    std::uint32_t callerUserID) {
  expectOnQueue();
  const StatusUpdate update(*this);
  plans_.keepTime();
  auto plan = acceptablePlan(platform_, payload, payloadSize, callerUserID);
  if (!plan) return refusal(plan.error().message);
  auto saved = plans_.save(callerUserID, *plan);
  if (!saved) return refusal(saved.error().message);
  platform_.log->write(platform::Severity::info,
                       "Plan “" + saved->plan.name + "” of uid " + std::to_string(callerUserID) +
                           (saved->pending ? " changed; the change waits a day." : " saved."),
                       {{"KOLVEX_PLAN_ID", saved->plan.id},
                        {"KOLVEX_BLOCK_OWNER_UID", std::to_string(callerUserID)}});
  return BlockReply{planEntry(*saved), std::nullopt};
}

BlockReply BlockLifecycle::removePlan(std::string_view payload, std::uint64_t payloadSize,
                                      std::uint32_t callerUserID) {
  expectOnQueue();
  const StatusUpdate update(*this);
  plans_.keepTime();
  auto id = acceptablePlanIdentifier(payload, payloadSize);
  if (!id) return refusal(id.error().message);
  auto removed = plans_.remove(callerUserID, *id);
  if (!removed) return refusal(removed.error().message);
  platform_.log->write(platform::Severity::info,
                       "Plan “" + removed->plan.name + "” of uid " + std::to_string(callerUserID) +
                           " is removed in a day.",
                       {{"KOLVEX_PLAN_ID", removed->plan.id},
                        {"KOLVEX_BLOCK_OWNER_UID", std::to_string(callerUserID)}});
  return BlockReply{planEntry(*removed), std::nullopt};
}

}  // namespace kolvex
