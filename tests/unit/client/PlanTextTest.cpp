#include "client/PlanText.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>

namespace kolvex::client {
namespace {

struct DaysCase {
  const char* text;
  std::optional<std::uint8_t> days;
  friend void PrintTo(const DaysCase& c, std::ostream* out) { *out << c.text; }
};

class PlanDays : public testing::TestWithParam<DaysCase> {};

TEST_P(PlanDays, ReadAsPeopleWriteThem) {
  EXPECT_EQ(parseDays(GetParam().text), GetParam().days);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlanDays,
    testing::Values(DaysCase{"mon-fri", 0x1F}, DaysCase{"MON-FRI", 0x1F},
                    DaysCase{"weekdays", 0x1F}, DaysCase{"sat-sun", 0x60},
                    DaysCase{"weekends", 0x60}, DaysCase{"daily", 0x7F},
                    DaysCase{"mon,wed,fri", 0x15}, DaysCase{"monday,Friday", 0x11},
                    // A range may wrap around the week's end.
                    DaysCase{"fri-mon", 0x71}, DaysCase{"sun", 0x40}, DaysCase{"sun-sun", 0x40},
                    DaysCase{"", std::nullopt}, DaysCase{"mon,", std::nullopt},
                    DaysCase{"funday", std::nullopt}, DaysCase{"mon-", std::nullopt},
                    DaysCase{"mon - fri", std::nullopt}));

struct TimeCase {
  const char* text;
  std::optional<int> minute;
  friend void PrintTo(const TimeCase& c, std::ostream* out) { *out << c.text; }
};

class PlanTimeOfDay : public testing::TestWithParam<TimeCase> {};

TEST_P(PlanTimeOfDay, ReadOnTheTwentyFourHourClock) {
  EXPECT_EQ(parseTimeOfDay(GetParam().text), GetParam().minute);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlanTimeOfDay,
    testing::Values(TimeCase{"9:00", 540}, TimeCase{"09:00", 540}, TimeCase{"21:30", 1290},
                    TimeCase{"0:00", 0}, TimeCase{"23:59", 1439}, TimeCase{"9", 540},
                    TimeCase{"24:00", std::nullopt}, TimeCase{"9:60", std::nullopt},
                    TimeCase{"9:5", std::nullopt}, TimeCase{"9am", std::nullopt},
                    TimeCase{"", std::nullopt}, TimeCase{":30", std::nullopt},
                    TimeCase{"123:00", std::nullopt}));

TEST(PlanTexts, SayDaysTimesAndLengthsShortly) {
  EXPECT_EQ(daysText(0x1F), "Mon\u2013Fri");
  EXPECT_EQ(daysText(0x7F), "Every day");
  EXPECT_EQ(daysText(0x15), "Mon, Wed, Fri");
  EXPECT_EQ(daysText(0x60), "Sat, Sun");
  EXPECT_EQ(timeOfDayText(540), "9:00");
  EXPECT_EQ(timeOfDayText(1290), "21:30");
  EXPECT_EQ(planLengthText(180), "3 h");
  EXPECT_EQ(planLengthText(90), "1 h 30 min");
  EXPECT_EQ(planLengthText(45), "45 min");
}

TEST(PlanTexts, PendingChangeSaysWhenItTakesEffect) {
  PlanEntry entry{FocusPlan{"id", "Work", {"example.com"}, {}, 0x1F, 540, 180, "UTC"}, std::nullopt,
                  true, std::nullopt, 1000.0 + 26 * 3600};
  ::setenv("TZ", "UTC", 1);
  // 2001-01-01 is a Monday; a day and two hours after its first second is Tuesday 2:16.
  EXPECT_EQ(pendingText(entry, 1000.0), "Removed tomorrow at 2:16");
  EXPECT_EQ(pendingText(entry, 1000.0 - 2 * 24 * 3600), "Removed on Tuesday at 2:16");
  entry.pendingPlan = FocusPlan{"id", "Work", {"example.com"}, {}, 0x01, 540, 60, "UTC"};
  EXPECT_EQ(pendingText(entry, 1000.0), "Changes tomorrow at 2:16 to Mon at 9:00 for 1 h");
  entry.pending = false;
  EXPECT_EQ(pendingText(entry, 1000.0), "");
}

TEST(PlanTexts, EntriesReadAsTheServiceWritesThem) {
  auto entries = planEntriesFromJson(
      R"([{"plan":{"id":"A","name":"Work","domains":["example.com"],"applications":[],)"
      R"("days":["mon"],"startMinute":540,"lengthMinutes":60,"timeZone":"UTC"},)"
      R"("next":{"start":10,"end":3610},"pending":{"plan":null,"askedAt":1,"effectiveAt":86401}}])");
  ASSERT_TRUE(entries) << entries.error().message;
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ((*entries)[0].plan.name, "Work");
  EXPECT_EQ((*entries)[0].next, (PlanWindow{10, 3610}));
  EXPECT_TRUE((*entries)[0].pending);
  EXPECT_FALSE((*entries)[0].pendingPlan);
  EXPECT_EQ((*entries)[0].effectiveAt, 86401);
  EXPECT_FALSE(planEntriesFromJson(R"([{"next":null}])"));
  EXPECT_FALSE(planEntriesFromJson(R"({})"));
}

}  // namespace
}  // namespace kolvex::client
