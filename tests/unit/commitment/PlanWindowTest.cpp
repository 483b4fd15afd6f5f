#include "commitment/PlanWindow.hpp"

#include <gtest/gtest.h>

#include <ctime>
#include <optional>
#include <ostream>

#include "common/Time.hpp"

namespace kolvex {
namespace {

// "2027-03-28T01:00:00Z" as seconds since the reference date.
double utc(const char* text) {
  std::tm parts{};
  strptime(text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return static_cast<double>(timegm(&parts)) - kReferenceDateUnixSeconds;
}

FocusPlan plan(std::uint8_t days, int hour, int minute, int lengthMinutes, const char* zone) {
  return FocusPlan{"6F9619FF-8B86-D011-B42D-00C04FC964FF",
                   "Work",
                   {"example.com"},
                   {},
                   days,
                   hour * 60 + minute,
                   lengthMinutes,
                   zone};
}

constexpr std::uint8_t kWeekdays = 0x1F;
constexpr std::uint8_t kSunday = dayBit(Weekday::sun);
constexpr std::uint8_t kSaturday = dayBit(Weekday::sat);

struct WindowCase {
  std::string name;
  FocusPlan plan;
  const char* now;
  const char* start;  // nullptr: no window
  int lengthMinutes;
  friend void PrintTo(const WindowCase& c, std::ostream* out) { *out << c.name; }
};

class PlanWindowCases : public testing::TestWithParam<WindowCase> {};

TEST_P(PlanWindowCases, FindsTheWindowThatRunsOrComesNext) {
  const WindowCase& c = GetParam();
  const auto window = currentOrNextWindow(c.plan, utc(c.now));
  if (!c.start) {
    EXPECT_EQ(window, std::nullopt);
    return;
  }
  ASSERT_TRUE(window.has_value());
  EXPECT_EQ(window->start, utc(c.start));
  EXPECT_EQ(window->end, utc(c.start) + c.lengthMinutes * 60.0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlanWindowCases,
    testing::Values(
        // 2027-01-04 is a Monday; Berlin is at UTC+1 in winter.
        WindowCase{"BerlinBeforeTheStart", plan(kWeekdays, 9, 0, 180, "Europe/Berlin"),
                   "2027-01-04T07:00:00Z", "2027-01-04T08:00:00Z", 180},
        WindowCase{"BerlinAtTheStart", plan(kWeekdays, 9, 0, 180, "Europe/Berlin"),
                   "2027-01-04T08:00:00Z", "2027-01-04T08:00:00Z", 180},
        WindowCase{"BerlinInside", plan(kWeekdays, 9, 0, 180, "Europe/Berlin"),
                   "2027-01-04T10:59:59Z", "2027-01-04T08:00:00Z", 180},
        WindowCase{"BerlinAtTheEndComesTheNextDay", plan(kWeekdays, 9, 0, 180, "Europe/Berlin"),
                   "2027-01-04T11:00:00Z", "2027-01-05T08:00:00Z", 180},
        WindowCase{"FridayAfterworkComesMonday", plan(kWeekdays, 9, 0, 180, "Europe/Berlin"),
                   "2027-01-08T12:00:00Z", "2027-01-11T08:00:00Z", 180},
        WindowCase{"SameWallTimeInNewYork", plan(kWeekdays, 9, 0, 180, "America/New_York"),
                   "2027-01-04T08:00:00Z", "2027-01-04T14:00:00Z", 180},
        // Saturday 23:00 for two hours, seen on Sunday at 00:30 in Berlin.
        WindowCase{"RunsPastMidnight", plan(kSaturday, 23, 0, 120, "Europe/Berlin"),
                   "2027-01-09T23:30:00Z", "2027-01-09T22:00:00Z", 120},
        WindowCase{"NoDays", plan(0, 9, 0, 60, "Europe/Berlin"), "2027-01-04T07:00:00Z", nullptr,
                   0},
        WindowCase{"UnknownZone", plan(kWeekdays, 9, 0, 60, "Mars/Olympus"), "2027-01-04T07:00:00Z",
                   nullptr, 0},
        // Berlin skips 02:00 to 03:00 on 2027-03-28: 02:30 begins at 03:00 CEST.
        WindowCase{"BerlinGapStartsAfterTheGap", plan(kSunday, 2, 30, 60, "Europe/Berlin"),
                   "2027-03-27T12:00:00Z", "2027-03-28T01:00:00Z", 60},
        WindowCase{"BerlinAfterTheGapSameOffsetAsSummer", plan(kSunday, 3, 0, 60, "Europe/Berlin"),
                   "2027-03-27T12:00:00Z", "2027-03-28T01:00:00Z", 60},
        // Berlin repeats 02:00 to 03:00 on 2027-10-31: 02:30 CEST (00:30Z) only.
        WindowCase{"BerlinRepeatedHourFirstOccurrence", plan(kSunday, 2, 30, 60, "Europe/Berlin"),
                   "2027-10-30T12:00:00Z", "2027-10-31T00:30:00Z", 60},
        WindowCase{"BerlinRepeatedHourNotAgain", plan(kSunday, 2, 30, 60, "Europe/Berlin"),
                   "2027-10-31T01:35:00Z", "2027-11-07T01:30:00Z", 60},
        // New York skips 02:00 to 03:00 on 2027-03-14: 02:15 begins at 03:00 EDT (07:00Z).
        WindowCase{"NewYorkGapStartsAfterTheGap", plan(kSunday, 2, 15, 30, "America/New_York"),
                   "2027-03-13T12:00:00Z", "2027-03-14T07:00:00Z", 30},
        // New York repeats 01:00 to 02:00 on 2027-11-07: 01:30 EDT (05:30Z) only.
        WindowCase{"NewYorkRepeatedHourFirstOccurrence",
                   plan(kSunday, 1, 30, 60, "America/New_York"), "2027-11-06T12:00:00Z",
                   "2027-11-07T05:30:00Z", 60},
        WindowCase{"NewYorkRepeatedHourNotAgain", plan(kSunday, 1, 30, 60, "America/New_York"),
                   "2027-11-07T06:40:00Z", "2027-11-14T06:30:00Z", 60},
        // A window across the change lasts its length of real time.
        WindowCase{"LengthIsRealTimeAcrossTheGap", plan(kSunday, 1, 0, 180, "Europe/Berlin"),
                   "2027-03-28T00:30:00Z", "2027-03-28T00:00:00Z", 180}),
    [](const auto& info) { return info.param.name; });

TEST(ZonedText, NamesTheDayAndTimeOnThePlansClock) {
  EXPECT_EQ(zonedText(utc("2027-01-04T08:00:00Z"), "Europe/Berlin", "EEE H:mm"), "Mon 9:00");
  EXPECT_EQ(zonedText(utc("2027-01-04T08:00:00Z"), "America/New_York", "EEE H:mm"), "Mon 3:00");
  EXPECT_EQ(zonedText(utc("2027-01-04T08:00:00Z"), "Mars/Olympus", "EEE H:mm"), "");
}

}  // namespace
}  // namespace kolvex
