#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "commitment/FocusCommitment.hpp"
#include "common/Error.hpp"

namespace kolvex {

// Days of the week as bits, Monday the lowest: a plan's `days` is a set of them.
enum class Weekday : std::uint8_t { mon, tue, wed, thu, fri, sat, sun };
inline constexpr std::uint8_t kAllDays = 0x7F;
constexpr std::uint8_t dayBit(Weekday day) {
  return static_cast<std::uint8_t>(1u << static_cast<unsigned>(day));
}

inline constexpr int kMinutesPerDay = 24 * 60;
inline constexpr int kLongestPlanMinutes = 10 * 60;
inline constexpr std::size_t kLongestPlanName = 64;  // user-perceived characters
inline constexpr std::size_t kMostPlansPerUser = 32;

// A block that the service starts by itself: on `days`, at `startMinute` after midnight in
// `timeZone` (an IANA name), for `lengthMinutes` of real time. A value, like a commitment.
struct FocusPlan {
  std::string id;  // UUID text; the plan's identity across changes
  std::string name;
  std::vector<std::string> domains;
  std::vector<FocusApplication> applications;
  std::uint8_t days = 0;
  int startMinute = 0;
  int lengthMinutes = 0;
  std::string timeZone;

  bool operator==(const FocusPlan& other) const;
};

// The three-letter names of the JSON form and the client, "mon" to "sun".
std::string_view weekdayName(Weekday day);

// The JSON form: "id", "name", "domains", "applications", "days" (an array of "mon" to "sun"),
// "startMinute", "lengthMinutes", "timeZone". Every member is required; other keys are ignored.
nlohmann::json planToJson(const FocusPlan& plan);
Result<FocusPlan> planFromJson(const nlohmann::json& json);
std::string encodePlan(const FocusPlan& plan);
Result<FocusPlan> decodePlan(std::string_view text);

// Whether `name` is an IANA time zone that the time zone data knows.
bool isKnownTimeZone(std::string_view name);

// The checks of a plan that need nothing but the record: a one-line name of 1 to 64
// characters, at least one day, a start within the day, a length of 1 minute to 10 hours, a
// known time zone. Fails with a service error that says what to change. Websites and
// applications are checked as a start checks them, elsewhere.
Result<void> checkPlanShape(const FocusPlan& plan);

}  // namespace kolvex
