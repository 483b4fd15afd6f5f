#include "PlanCommand.hpp"

#include <iostream>
#include <nlohmann/json.hpp>

#include "Commands.hpp"
#include "Report.hpp"
#include "client/PlanText.hpp"
#include "client/ServiceRequests.hpp"
#include "commitment/FocusBlocklist.hpp"
#include "common/Time.hpp"
#include "common/Utf8.hpp"
#include "platform/linux/LinuxFactories.hpp"

namespace kolvex::tarnlock {
namespace {

using nlohmann::json;

std::string inQuotes(const std::string& name) {
  return "\u201C" + name + "\u201D";
}

// How a command ended: for plain words and JSON alike.
struct PlanOutcome {
  bool ok = false;
  std::optional<std::string> message;
  std::vector<std::string> lines;  // plain words on standard output
  json data;                       // JSON: "plan" or "plans"
};

PlanOutcome failed(std::string message) {
  return PlanOutcome{.ok = false, .message = std::move(message), .lines = {}, .data = {}};
}

std::string blocksText(const FocusPlan& plan, const client::TerminalText& text) {
  std::string out;
  for (const auto& domain : plan.domains) out += (out.empty() ? "" : ", ") + text.domain(domain);
  for (const auto& application : plan.applications)
    out += (out.empty() ? "" : ", ") + application.name;
  return out;
}

std::string nextText(const client::PlanEntry& entry, double now) {
  if (!entry.next) return "No start ahead.";
  if (entry.next->start <= now)
    return "Running now, until " + client::whenText(entry.next->end, now) + ".";
  return "Next start " + client::whenText(entry.next->start, now) + ".";
}

std::vector<std::string> entryLines(const client::PlanEntry& entry, double now,
                                    const client::TerminalText& text) {
  std::vector<std::string> lines{
      entry.plan.name + ": " + client::planSummary(entry.plan) + " (" + entry.plan.timeZone + ")",
      "  Blocks " + blocksText(entry.plan, text), "  " + nextText(entry, now)};
  if (entry.pending) lines.push_back("  " + client::pendingText(entry, now) + ".");
  return lines;
}

// Each plan with its next window and what waits, in the form of the service's entries.
json plansJson(const std::vector<client::PlanEntry>& entries) {
  json plans = json::array();
  for (const auto& entry : entries) {
    json item{{"plan", planToJson(entry.plan)}};
    item["next"] =
        entry.next ? json{{"start", entry.next->start}, {"end", entry.next->end}} : json(nullptr);
    if (entry.pending)
      item["pending"] = {
          {"plan", entry.pendingPlan ? planToJson(*entry.pendingPlan) : json(nullptr)},
          {"effectiveAt", entry.effectiveAt}};
    plans.push_back(std::move(item));
  }
  return plans;
}

// What a saved or removed plan's reply says about when it takes effect.
std::string takesEffect(const client::PlanEntry& entry, double now) {
  if (!entry.pending) return "It takes effect at once.";
  return std::string(entry.pendingPlan ? "The change" : "The removal") + " takes effect " +
         client::whenText(entry.effectiveAt, now) +
         ", 24 hours from when you asked; until then the plan starts its blocks as it was. "
         "\"tarnlock plan keep " +
         entry.plan.name + "\" takes it back.";
}

Result<std::vector<client::PlanEntry>> listedPlans(client::ServiceClient& client) {
  auto reply = client.listPlans();
  if (!reply) return fail(reply.error());
  if (!reply->data)
    return fail(
        client::clientError(reply->message.value_or("The blocker service gave an empty answer.")));
  auto entries = client::planEntriesFromJson(*reply->data);
  if (!entries)
    return fail(
        client::clientError("The blocker service sent a list of plans that does not read."));
  return entries;
}

Result<client::PlanEntry> planNamed(client::ServiceClient& client, const std::string& name) {
  auto entries = listedPlans(client);
  if (!entries) return fail(entries.error());
  for (auto& entry : *entries)
    if (canonicallyEqual(entry.plan.name, name)) return std::move(entry);
  return fail(client::clientError("You have no plan named " + inQuotes(name) +
                                  ". \"tarnlock plan list\" shows your plans."));
}

// The websites and apps of the command line, as a start sends them.
Result<void> takeLists(const PlanCommandLine& line, FocusPlan& plan) {
  if (!line.apps.empty() || line.noApps) {
    auto applications = applicationsNamed(line.apps);
    if (!applications) return fail(applications.error());
    plan.applications = std::move(*applications);
  }
  if (!line.sites.empty() || !line.sitesFiles.empty() || line.noSites) {
    auto text = websiteText(line.sites, line.sitesFiles);
    if (!text) return fail(text.error());
    auto domains = FocusBlocklist::sendableDomains(*text, true);
    if (!domains) return fail(domains.error().toError());
    plan.domains = std::move(*domains);
  }
  return {};
}

void applyShape(const PlanCommandLine& line, FocusPlan& plan) {
  if (line.name) plan.name = *line.name;
  if (line.days) plan.days = *line.days;
  if (line.startMinute) plan.startMinute = *line.startMinute;
  if (line.lengthMinutes) plan.lengthMinutes = *line.lengthMinutes;
  if (line.timeZone) plan.timeZone = *line.timeZone;
}

PlanOutcome saved(client::ServiceClient& client, const FocusPlan& plan, const std::string& verb,
                  double now) {
  auto reply = client.savePlan(encodePlan(plan));
  if (!reply) return failed(reply.error().message);
  if (!reply->data)
    return failed(reply->message.value_or("The blocker service gave an empty answer."));
  auto entry = client::planEntryFromJson(*reply->data);
  if (!entry) return failed("The blocker service sent a plan that does not read.");
  return PlanOutcome{.ok = true,
                     .message = std::nullopt,
                     .lines = {"Plan " + inQuotes(entry->plan.name) + " " + verb + ". " +
                               takesEffect(*entry, now)},
                     .data = {{"plan", json::parse(*reply->data)}}};
}

PlanOutcome run(const PlanCommandLine& line, client::ServiceClient& client,
                const client::TerminalText& text, double now) {
  switch (line.action) {
    case PlanAction::list: {
      auto entries = listedPlans(client);
      if (!entries) return failed(entries.error().message);
      PlanOutcome outcome{.ok = true, .message = std::nullopt, .lines = {}, .data = {}};
      for (const auto& entry : *entries)
        for (auto& lineText : entryLines(entry, now, text)) outcome.lines.push_back(lineText);
      if (entries->empty()) outcome.lines.push_back("You have no plans.");
      outcome.data = {{"plans", plansJson(*entries)}};
      return outcome;
    }
    case PlanAction::add: {
      FocusPlan plan{platform::randomUuid(), {}, {}, {}, 0, 0, 0, client::localTimeZoneName()};
      applyShape(line, plan);
      if (auto lists = takeLists(line, plan); !lists) return failed(lists.error().message);
      return saved(client, plan, "saved", now);
    }
    case PlanAction::change: {
      auto entry = planNamed(client, *line.target);
      if (!entry) return failed(entry.error().message);
      // On top of what the plan will be: a change already waiting is not lost by another.
      FocusPlan plan = entry->pendingPlan.value_or(entry->plan);
      applyShape(line, plan);
      if (auto lists = takeLists(line, plan); !lists) return failed(lists.error().message);
      return saved(client, plan, "changed", now);
    }
    case PlanAction::keep: {
      auto entry = planNamed(client, *line.target);
      if (!entry) return failed(entry.error().message);
      if (!entry->pending)
        return PlanOutcome{
            .ok = true,
            .message = std::nullopt,
            .lines = {"Plan " + inQuotes(entry->plan.name) + " has no change waiting."},
            .data = {}};
      return saved(client, entry->plan, "stays as it is", now);
    }
    case PlanAction::remove: {
      auto entry = planNamed(client, *line.target);
      if (!entry) return failed(entry.error().message);
      auto reply = client.removePlan(entry->plan.id);
      if (!reply) return failed(reply.error().message);
      if (!reply->data)
        return failed(reply->message.value_or("The blocker service gave an empty answer."));
      auto removed = client::planEntryFromJson(*reply->data);
      if (!removed) return failed("The blocker service sent a plan that does not read.");
      return PlanOutcome{.ok = true,
                         .message = std::nullopt,
                         .lines = {"Plan " + inQuotes(removed->plan.name) + " is removed. " +
                                   takesEffect(*removed, now)},
                         .data = {{"plan", json::parse(*reply->data)}}};
    }
  }
  return failed("Unknown plan command.");
}

}  // namespace

int runPlanCommand(const PlanCommandLine& line, const client::TerminalText& text) {
  if (line.help) {
    std::cout << text(planHelpText());
    return 0;
  }
  const bool makes = line.action == PlanAction::add || line.action == PlanAction::change;
  PlanOutcome outcome;
  if (auto refusal = rootRefusal()) {
    outcome = failed(*refusal);
  } else {
    // The rule a plan is made under, before anything is saved.
    if (makes && !line.json) std::cout << text(client::kPlanRule) << "\n";
    auto client = connectTo(line.socketPath);
    outcome =
        client ? run(line, *client, text, referenceSecondsNow()) : failed(client.error().message);
  }
  if (line.json) {
    json out{{"ok", outcome.ok}};
    if (outcome.message) out["message"] = *outcome.message;
    if (makes) out["rule"] = client::kPlanRule;
    if (outcome.data.is_object())
      for (auto& [key, value] : outcome.data.items()) out[key] = value;
    std::cout << jsonLine(out, !text.unicode());
  } else {
    for (const auto& lineText : outcome.lines) std::cout << text(lineText) << "\n";
    if (outcome.message) std::cerr << text(*outcome.message) << "\n";
  }
  return outcome.ok ? 0 : 1;
}

}  // namespace kolvex::tarnlock
