#include "app/PlansViewModel.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "app/ApplicationChoices.hpp"
#include "app/WebsiteCheck.hpp"
#include "client/BlocklistStore.hpp"
#include "client/Duration.hpp"
#include "client/PlanText.hpp"

namespace kolvex::app {
namespace {

std::string inQuotes(const std::string& name) {
  return "\u201C" + name + "\u201D";
}

std::string joinedByLineFeeds(const std::vector<std::string>& items) {
  std::string text;
  for (const auto& item : items) text += (text.empty() ? "" : "\n") + item;
  return text;
}

}  // namespace

struct PlansViewModel::State {
  explicit State(Dependencies dependencies) : deps(std::move(dependencies)) {}

  Dependencies deps;
  std::vector<client::PlanEntry> entries;
  std::vector<PlanRow> rows;
  std::optional<std::string> listProblem;

  bool open = false;
  std::optional<client::PlanEntry> editing;  // changing this plan; nothing: adding
  std::string name;
  std::uint8_t days = 0;
  std::string start;
  std::string length;
  std::string websitesText;
  WebsiteCheck websites;
  std::string applicationFilter;
  std::set<std::string> picked;                         // desktop file IDs
  std::map<std::string, std::string> protectedReasons;  // by ID, from the catalogue

  void setWebsites(std::string text) {
    websitesText = std::move(text);
    websites = checkWebsites(websitesText);
  }
  bool websitesPass() const {
    return !websites.refusal && std::ranges::none_of(websites.entries, [](const auto& entry) {
      return entry.refusal.has_value();
    });
  }
  std::optional<std::string> refusal;
  bool saving = false;
  std::optional<std::string> outcome;
  // Answers are dropped once the model is gone.
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

PlansViewModel::PlansViewModel(Dependencies dependencies)
    : state_(std::make_unique<State>(std::move(dependencies))) {
  state_->protectedReasons = protectedReasons(state_->deps.applications);
}

PlansViewModel::~PlansViewModel() {
  *state_->alive = false;
}

namespace {

// What a reply of the plan requests holds: its data, or the sentence to show.
Result<std::string> replyData(const Result<wire::PairReply>& reply) {
  if (!reply) return fail(reply.error());
  if (!reply->data)
    return fail(
        client::clientError(reply->message.value_or("The blocker service gave an empty answer.")));
  return *reply->data;
}

std::string takesEffect(const client::PlanEntry& entry, double now) {
  if (!entry.pending) return "It takes effect at once.";
  return std::string(entry.pendingPlan ? "The change" : "The removal") + " takes effect " +
         client::whenText(entry.effectiveAt, now) +
         "; until then the plan starts its blocks as it was.";
}

PlanRow rowOf(const client::PlanEntry& entry, double now) {
  std::string next = "No start ahead.";
  if (entry.next)
    next = entry.next->start <= now
               ? "Running now, until " + client::whenText(entry.next->end, now) + "."
               : "Next start " + client::whenText(entry.next->start, now) + ".";
  return PlanRow{entry.plan.id, entry.plan.name, client::planSummary(entry.plan), std::move(next),
                 client::pendingText(entry, now)};
}

}  // namespace

void PlansViewModel::refresh() {
  state_->deps.service.listPlans([this, alive = state_->alive](Result<wire::PairReply> reply) {
    if (!*alive) return;
    auto data = replyData(reply);
    auto entries = data ? client::planEntriesFromJson(*data)
                        : Result<std::vector<client::PlanEntry>>(std::unexpected(data.error()));
    if (!entries) {
      state_->listProblem = data ? "The blocker service sent a list of plans that does not read."
                                 : data.error().message;
    } else {
      state_->listProblem.reset();
      state_->entries = std::move(*entries);
      state_->rows.clear();
      for (const auto& entry : state_->entries)
        state_->rows.push_back(rowOf(entry, state_->deps.now()));
    }
    if (onChange) onChange();
  });
}

const std::vector<PlanRow>& PlansViewModel::rows() const {
  return state_->rows;
}

std::optional<std::string> PlansViewModel::listProblem() const {
  return state_->listProblem;
}

void PlansViewModel::beginAdd() {
  State& s = *state_;
  s.open = true;
  s.editing.reset();
  s.name.clear();
  s.days = 0x1F;
  s.start = "9:00";
  s.length = "3h";
  s.setWebsites("");
  s.picked.clear();
  s.refusal.reset();
  if (onChange) onChange();
}

void PlansViewModel::beginChange(const std::string& id) {
  State& s = *state_;
  const auto found = std::ranges::find_if(
      s.entries, [&](const client::PlanEntry& entry) { return entry.plan.id == id; });
  if (found == s.entries.end()) return;
  const FocusPlan plan = found->pendingPlan.value_or(found->plan);
  s.open = true;
  s.editing = *found;
  s.name = plan.name;
  s.days = plan.days;
  s.start = client::timeOfDayText(plan.startMinute);
  s.length = client::planLengthText(plan.lengthMinutes);
  s.setWebsites(joinedByLineFeeds(plan.domains));
  s.picked.clear();
  for (const auto& application : plan.applications) s.picked.insert(application.bundleIdentifier);
  s.refusal.reset();
  if (onChange) onChange();
}

void PlansViewModel::cancel() {
  state_->open = false;
  state_->refusal.reset();
  if (onChange) onChange();
}

bool PlansViewModel::dialogOpen() const {
  return state_->open;
}

bool PlansViewModel::changing() const {
  return state_->editing.has_value();
}

std::string PlansViewModel::ruleText() {
  return client::kPlanRule;
}

void PlansViewModel::setName(const std::string& name) {
  state_->name = name;
  if (onChange) onChange();
}

void PlansViewModel::setDay(int weekday, bool chosen) {
  if (weekday < 0 || weekday > 6) return;
  const auto bit = static_cast<std::uint8_t>(1u << weekday);
  state_->days = chosen ? (state_->days | bit) : (state_->days & ~bit);
  if (onChange) onChange();
}

void PlansViewModel::setStart(const std::string& text) {
  state_->start = text;
  if (onChange) onChange();
}

void PlansViewModel::setLength(const std::string& text) {
  state_->length = text;
  if (onChange) onChange();
}

void PlansViewModel::setWebsitesText(const std::string& text) {
  state_->setWebsites(text);
  if (onChange) onChange();
}

void PlansViewModel::importWebsites(const std::filesystem::path& textFile) {
  State& s = *state_;
  auto text = client::readWebsitesFile(textFile);
  if (!text) {
    s.refusal = text.error().message;
  } else {
    std::string combined = s.websitesText;
    if (!combined.empty() && combined.back() != '\n') combined += '\n';
    s.setWebsites(combined + *text);
  }
  if (onChange) onChange();
}

std::string PlansViewModel::websitesText() const {
  return state_->websitesText;
}
std::vector<WebsiteEntry> PlansViewModel::websites() const {
  return state_->websites.entries;
}
std::optional<std::string> PlansViewModel::websitesRefusal() const {
  return state_->websites.refusal;
}

void PlansViewModel::setApplicationFilter(const std::string& text) {
  state_->applicationFilter = text;
  if (onChange) onChange();
}

void PlansViewModel::setApplicationPicked(const std::string& id, bool picked) {
  State& s = *state_;
  const bool known = std::ranges::any_of(
      s.deps.applications, [&](const client::CatalogueEntry& entry) { return entry.id == id; });
  if (!known || s.protectedReasons.contains(id)) return;
  if (picked)
    s.picked.insert(id);
  else
    s.picked.erase(id);
  if (onChange) onChange();
}

std::vector<ApplicationChoice> PlansViewModel::visibleApplications() const {
  return applicationChoices(state_->deps.applications, state_->applicationFilter, state_->picked,
                            state_->protectedReasons);
}
std::vector<client::CatalogueEntry> PlansViewModel::pickedApplications() const {
  return pickedEntries(state_->deps.applications, state_->picked);
}

const std::string& PlansViewModel::name() const {
  return state_->name;
}
bool PlansViewModel::day(int weekday) const {
  return weekday >= 0 && weekday <= 6 && (state_->days & (1u << weekday)) != 0;
}
const std::string& PlansViewModel::startText() const {
  return state_->start;
}
const std::string& PlansViewModel::lengthText() const {
  return state_->length;
}

namespace {

std::optional<int> lengthMinutes(const std::string& text) {
  const auto seconds = client::parseDuration(text);
  if (!seconds || *seconds <= 0 || *seconds > client::kLongestBlockSeconds ||
      static_cast<long long>(*seconds) % 60 != 0)
    return std::nullopt;
  return static_cast<int>(*seconds / 60);
}

}  // namespace

std::optional<std::string> PlansViewModel::saveReason() const {
  const State& s = *state_;
  if (s.name.find_first_not_of(" \t") == std::string::npos) return "Name the plan";
  if ((s.days & kAllDays) == 0) return "Choose at least one day";
  if (!client::parseTimeOfDay(s.start)) return "Choose a start time such as 9:00";
  if (!lengthMinutes(s.length)) return "Choose a length of whole minutes, at most 10 hours";
  if (!s.websitesPass()) return "Correct the refused websites";
  if (s.websites.domains.empty() && s.picked.empty()) return "Add a website or an app";
  return std::nullopt;
}

void PlansViewModel::save() {
  State& s = *state_;
  if (!s.open || s.saving || saveReason()) return;
  FocusPlan plan{s.editing ? s.editing->plan.id : s.deps.newId(),
                 s.name,
                 s.websites.domains,
                 {},
                 s.days,
                 *client::parseTimeOfDay(s.start),
                 *lengthMinutes(s.length),
                 s.editing ? s.editing->plan.timeZone : s.deps.timeZone};
  for (const auto& entry : s.deps.applications)
    if (s.picked.contains(entry.id)) plan.applications.push_back(client::applicationOf(entry));
  s.saving = true;
  s.refusal.reset();
  const std::string verb = s.editing ? "changed" : "saved";
  s.deps.service.savePlan(
      encodePlan(plan), [this, alive = s.alive, verb](Result<wire::PairReply> reply) {
        if (!*alive) return;
        State& state = *state_;
        state.saving = false;
        auto data = replyData(reply);
        auto entry = data ? client::planEntryFromJson(*data)
                          : Result<client::PlanEntry>(std::unexpected(data.error()));
        if (!entry) {
          state.refusal =
              data ? "The blocker service sent a plan that does not read." : data.error().message;
        } else {
          state.open = false;
          state.outcome = "Plan " + inQuotes(entry->plan.name) + " " + verb + ". " +
                          takesEffect(*entry, state.deps.now());
        }
        if (onChange) onChange();
        if (entry) refresh();
      });
  if (onChange) onChange();
}

std::optional<std::string> PlansViewModel::refusal() const {
  return state_->refusal;
}

bool PlansViewModel::saving() const {
  return state_->saving;
}

void PlansViewModel::remove(const std::string& id) {
  state_->deps.service.removePlan(id, [this, alive = state_->alive](Result<wire::PairReply> reply) {
    if (!*alive) return;
    auto data = replyData(reply);
    auto entry = data ? client::planEntryFromJson(*data)
                      : Result<client::PlanEntry>(std::unexpected(data.error()));
    state_->outcome = entry ? "Plan " + inQuotes(entry->plan.name) + " is removed. " +
                                  takesEffect(*entry, state_->deps.now())
                            : (data ? "The blocker service sent a plan that does not read."
                                    : data.error().message);
    if (onChange) onChange();
    refresh();
  });
}

void PlansViewModel::keep(const std::string& id) {
  const auto found = std::ranges::find_if(
      state_->entries, [&](const client::PlanEntry& entry) { return entry.plan.id == id; });
  if (found == state_->entries.end() || !found->pending) return;
  state_->deps.service.savePlan(
      encodePlan(found->plan), [this, alive = state_->alive](Result<wire::PairReply> reply) {
        if (!*alive) return;
        auto data = replyData(reply);
        auto entry = data ? client::planEntryFromJson(*data)
                          : Result<client::PlanEntry>(std::unexpected(data.error()));
        state_->outcome = entry ? "Plan " + inQuotes(entry->plan.name) + " stays as it is."
                                : (data ? "The blocker service sent a plan that does not read."
                                        : data.error().message);
        if (onChange) onChange();
        refresh();
      });
}

std::optional<std::string> PlansViewModel::outcome() const {
  return state_->outcome;
}

}  // namespace kolvex::app
