#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commitment/FocusPlan.hpp"
#include "commitment/PlanWindow.hpp"
#include "common/Error.hpp"

namespace kolvex::client {

// What a plan is made under, said wherever one is made or changed, before it is saved.
inline constexpr const char* kPlanRule =
    "A plan starts its blocks by itself, on its days at its time, with no client running. "
    "Adding a plan, or making one stronger (more websites, apps or days, or a window that holds "
    "the old one), takes effect at once. Removing a plan, or loosening it in any other way, "
    "takes effect only 24 hours after you ask, however the clock is set; until then the plan "
    "keeps starting its blocks as it was.";

// Days as people write them: "mon-fri", "mon,wed,fri", "sat-sun", "fri-mon" (a range may wrap
// around the week), full names ("monday"), "weekdays", "weekends", "daily", in any case,
// joined by commas. Nothing for anything else or no day at all.
std::optional<std::uint8_t> parseDays(std::string_view text);
// A time of day, "9:00", "09:00", "21:30" or a bare hour "9"; minutes after midnight.
std::optional<int> parseTimeOfDay(std::string_view text);

// "Mon–Fri", "Mon, Wed, Fri", "Every day".
std::string daysText(std::uint8_t days);
// "9:00", "21:30".
std::string timeOfDayText(int minuteOfDay);
// "3 h", "1 h 30 min", "45 min".
std::string planLengthText(int minutes);
// "Mon–Fri at 9:00 for 3 h".
std::string planSummary(const FocusPlan& plan);
// "on Tuesday at 14:05" in the user's time zone; "today at 14:05" and "tomorrow at 14:05"
// when `at` falls on those days seen from `now`.
std::string whenText(double at, double now);

// The IANA name of the user's own time zone (TZ, or the system's), "UTC" when it has none.
std::string localTimeZoneName();

// One entry of the service's list of plans.
struct PlanEntry {
  FocusPlan plan;  // in force
  std::optional<PlanWindow> next;
  bool pending = false;
  std::optional<FocusPlan> pendingPlan;  // nothing while pending: a removal
  double effectiveAt = 0;
};

Result<PlanEntry> planEntryFromJson(std::string_view json);
Result<std::vector<PlanEntry>> planEntriesFromJson(std::string_view json);

// What waits for a plan, for people: "Removed on Tuesday at 14:05" or "Changes on Tuesday at
// 14:05 to Mon at 9:00 for 1 h". Empty when nothing waits.
std::string pendingText(const PlanEntry& entry, double now);

}  // namespace kolvex::client
