#include "client/PlanText.hpp"

#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <nlohmann/json.hpp>

#include "commitment/FocusCommitment.hpp"
#include "common/Time.hpp"

namespace kolvex::client {
namespace {

using nlohmann::json;

constexpr std::array<std::string_view, 7> kShortNames = {"mon", "tue", "wed", "thu",
                                                         "fri", "sat", "sun"};
constexpr std::array<std::string_view, 7> kFullNames = {
    "monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday"};
constexpr std::array<std::string_view, 7> kShownNames = {"Mon", "Tue", "Wed", "Thu",
                                                         "Fri", "Sat", "Sun"};

std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::optional<int> dayIndex(std::string_view word) {
  for (std::size_t day = 0; day < 7; ++day)
    if (word == kShortNames[day] || word == kFullNames[day]) return static_cast<int>(day);
  return std::nullopt;
}

std::optional<std::uint8_t> daysOfItem(const std::string& item) {
  if (item == "weekdays") return std::uint8_t{0x1F};
  if (item == "weekends" || item == "weekend") return std::uint8_t{0x60};
  if (item == "daily" || item == "everyday" || item == "all") return kAllDays;
  const auto dash = item.find('-');
  if (dash == std::string::npos) {
    auto day = dayIndex(item);
    if (!day) return std::nullopt;
    return static_cast<std::uint8_t>(1u << *day);
  }
  auto first = dayIndex(std::string_view(item).substr(0, dash));
  auto last = dayIndex(std::string_view(item).substr(dash + 1));
  if (!first || !last) return std::nullopt;
  std::uint8_t days = 0;
  for (int day = *first;; day = (day + 1) % 7) {
    days |= static_cast<std::uint8_t>(1u << day);
    if (day == *last) break;
  }
  return days;
}

UDate icuDate(double referenceSeconds) {
  return (referenceSeconds + kReferenceDateUnixSeconds) * 1000.0;
}

std::string localText(double at, const char* pattern) {
  UErrorCode status = U_ZERO_ERROR;
  icu::SimpleDateFormat format(icu::UnicodeString(pattern), icu::Locale::getUS(), status);
  if (U_FAILURE(status)) return {};
  icu::UnicodeString text;
  format.format(icuDate(at), text);
  std::string out;
  text.toUTF8String(out);
  return out;
}

Result<PlanEntry> entryFrom(const json& object) {
  if (!object.is_object() || !object.contains("plan"))
    return fail(jsonError("a plan entry is not an object with a plan"));
  auto plan = planFromJson(object.at("plan"));
  if (!plan) return fail(plan.error());
  PlanEntry entry{std::move(*plan), std::nullopt, false, std::nullopt, 0};
  if (const auto next = object.find("next"); next != object.end() && next->is_object()) {
    if (!next->contains("start") || !next->contains("end") || !next->at("start").is_number() ||
        !next->at("end").is_number())
      return fail(jsonError("a plan's next window does not read"));
    entry.next = PlanWindow{next->at("start").get<double>(), next->at("end").get<double>()};
  }
  if (const auto pending = object.find("pending");
      pending != object.end() && pending->is_object()) {
    entry.pending = true;
    if (pending->contains("plan") && !pending->at("plan").is_null()) {
      auto changed = planFromJson(pending->at("plan"));
      if (!changed) return fail(changed.error());
      entry.pendingPlan = std::move(*changed);
    }
    if (!pending->contains("effectiveAt") || !pending->at("effectiveAt").is_number())
      return fail(jsonError("a pending change has no moment"));
    entry.effectiveAt = pending->at("effectiveAt").get<double>();
  }
  return entry;
}

Result<json> parsed(std::string_view text) {
  try {
    return json::parse(text.begin(), text.end());
  } catch (const json::exception& error) {
    return fail(jsonError(error.what()));
  }
}

}  // namespace

std::optional<std::uint8_t> parseDays(std::string_view text) {
  std::uint8_t days = 0;
  const std::string all = lower(text);
  std::size_t start = 0;
  while (start <= all.size()) {
    const auto comma = all.find(',', start);
    const std::string item =
        all.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    auto these = daysOfItem(item);
    if (!these) return std::nullopt;
    days |= *these;
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  if (days == 0) return std::nullopt;
  return days;
}

std::optional<int> parseTimeOfDay(std::string_view text) {
  const auto colon = text.find(':');
  const std::string_view hours = text.substr(0, colon);
  const std::string_view minutes =
      colon == std::string_view::npos ? std::string_view("00") : text.substr(colon + 1);
  const auto digits = [](std::string_view part) {
    return !part.empty() &&
           std::ranges::all_of(part, [](unsigned char c) { return std::isdigit(c); });
  };
  if (!digits(hours) || hours.size() > 2 || !digits(minutes) || minutes.size() != 2)
    return std::nullopt;
  const int hour = std::stoi(std::string(hours));
  const int minute = std::stoi(std::string(minutes));
  if (hour > 23 || minute > 59) return std::nullopt;
  return hour * 60 + minute;
}

std::string daysText(std::uint8_t days) {
  days &= kAllDays;
  if (days == kAllDays) return "Every day";
  // One run of days without a gap (Monday first) reads as a range.
  int first = -1;
  int last = -1;
  bool oneRun = true;
  for (int day = 0; day < 7; ++day) {
    if (!(days & (1u << day))) continue;
    if (first < 0) first = day;
    if (last >= 0 && last != day - 1) oneRun = false;
    last = day;
  }
  if (first < 0) return "No day";
  if (oneRun && last - first >= 2)
    return std::string(kShownNames[first]) + "\u2013" + std::string(kShownNames[last]);
  std::string text;
  for (int day = 0; day < 7; ++day)
    if (days & (1u << day)) text += (text.empty() ? "" : ", ") + std::string(kShownNames[day]);
  return text;
}

std::string timeOfDayText(int minuteOfDay) {
  const int minute = minuteOfDay % 60;
  return std::to_string(minuteOfDay / 60) + ":" + (minute < 10 ? "0" : "") + std::to_string(minute);
}

std::string planLengthText(int minutes) {
  if (minutes < 60) return std::to_string(minutes) + " min";
  if (minutes % 60 == 0) return std::to_string(minutes / 60) + " h";
  return std::to_string(minutes / 60) + " h " + std::to_string(minutes % 60) + " min";
}

std::string planSummary(const FocusPlan& plan) {
  return daysText(plan.days) + " at " + timeOfDayText(plan.startMinute) + " for " +
         planLengthText(plan.lengthMinutes);
}

std::string whenText(double at, double now) {
  const std::string day = localText(at, "yyyy-MM-dd");
  const std::string time = localText(at, "H:mm");
  if (day == localText(now, "yyyy-MM-dd")) return "today at " + time;
  if (day == localText(now + 24 * 3600, "yyyy-MM-dd")) return "tomorrow at " + time;
  // Within the week ahead the day's name is enough; further off, the date is added.
  if (at - now < 6 * 24 * 3600) return "on " + localText(at, "EEEE") + " at " + time;
  return "on " + localText(at, "EEEE d MMMM") + " at " + time;
}

std::string localTimeZoneName() {
  std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::detectHostTimeZone());
  icu::UnicodeString id;
  if (zone) zone->getID(id);
  std::string name;
  id.toUTF8String(name);
  return isKnownTimeZone(name) ? name : "UTC";
}

Result<PlanEntry> planEntryFromJson(std::string_view text) {
  auto object = parsed(text);
  if (!object) return fail(object.error());
  return entryFrom(*object);
}

Result<std::vector<PlanEntry>> planEntriesFromJson(std::string_view text) {
  auto list = parsed(text);
  if (!list) return fail(list.error());
  if (!list->is_array()) return fail(jsonError("the list of plans is not an array"));
  std::vector<PlanEntry> entries;
  for (const json& element : *list) {
    auto entry = entryFrom(element);
    if (!entry) return fail(entry.error());
    entries.push_back(std::move(*entry));
  }
  return entries;
}

std::string pendingText(const PlanEntry& entry, double now) {
  if (!entry.pending) return {};
  const std::string when = whenText(entry.effectiveAt, now);
  if (!entry.pendingPlan) return "Removed " + when;
  return "Changes " + when + " to " + planSummary(*entry.pendingPlan);
}

}  // namespace kolvex::client
