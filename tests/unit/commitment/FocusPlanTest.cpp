#include "commitment/FocusPlan.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>

namespace kolvex {
namespace {

FocusPlan workPlan() {
  return FocusPlan{"6F9619FF-8B86-D011-B42D-00C04FC964FF",
                   "Work",
                   {"example.com", "news.example"},
                   {{"com.example.notes", "Notes", "/Applications/Notes.app"}},
                   static_cast<std::uint8_t>(dayBit(Weekday::mon) | dayBit(Weekday::fri)),
                   9 * 60,
                   180,
                   "Europe/Berlin"};
}

TEST(FocusPlanJson, WritesReadableMembersAndReadsThemBack) {
  const FocusPlan plan = workPlan();
  const auto json = nlohmann::json::parse(encodePlan(plan));
  EXPECT_EQ(json["days"], nlohmann::json::parse(R"(["mon","fri"])"));
  EXPECT_EQ(json["startMinute"], 540);
  EXPECT_EQ(json["lengthMinutes"], 180);
  EXPECT_EQ(json["timeZone"], "Europe/Berlin");
  EXPECT_FALSE(json.contains("until"));
  auto read = decodePlan(encodePlan(plan));
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(*read, plan);
}

struct BadJsonCase {
  std::string name;
  std::string member;
  nlohmann::json value;  // null: the member is left out
  friend void PrintTo(const BadJsonCase& c, std::ostream* out) { *out << c.name; }
};

class FocusPlanBadJson : public testing::TestWithParam<BadJsonCase> {};

TEST_P(FocusPlanBadJson, FailsTheWholeReading) {
  auto json = nlohmann::json::parse(encodePlan(workPlan()));
  if (GetParam().value.is_null()) {
    json.erase(GetParam().member);
  } else {
    json[GetParam().member] = GetParam().value;
  }
  auto read = decodePlan(json.dump());
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().domain, "JSON");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FocusPlanBadJson,
    testing::Values(BadJsonCase{"NoName", "name", nullptr}, BadJsonCase{"NoDays", "days", nullptr},
                    BadJsonCase{"UnknownDay", "days", nlohmann::json::array({"mon", "funday"})},
                    BadJsonCase{"DayNotText", "days", nlohmann::json::array({1})},
                    BadJsonCase{"StartAsText", "startMinute", "9:00"},
                    BadJsonCase{"FractionalLength", "lengthMinutes", 1.5},
                    BadJsonCase{"HugeLength", "lengthMinutes", 1e12},
                    BadJsonCase{"NoZone", "timeZone", nullptr},
                    BadJsonCase{"NoDomains", "domains", nullptr},
                    BadJsonCase{
                        "ApplicationWithoutPath", "applications",
                        nlohmann::json::array({{{"bundleIdentifier", "a"}, {"name", "A"}}})}),
    [](const auto& info) { return info.param.name; });

struct ShapeCase {
  std::string name;
  void (*change)(FocusPlan&);
  std::optional<std::string> refusal;  // nothing: the plan passes
  friend void PrintTo(const ShapeCase& c, std::ostream* out) { *out << c.name; }
};

class FocusPlanShape : public testing::TestWithParam<ShapeCase> {};

TEST_P(FocusPlanShape, RefusesWithTheSentenceThatSaysWhatToChange) {
  FocusPlan plan = workPlan();
  GetParam().change(plan);
  auto checked = checkPlanShape(plan);
  if (!GetParam().refusal) {
    EXPECT_TRUE(checked) << checked.error().message;
    return;
  }
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().message, *GetParam().refusal);
}

constexpr const char* kName = "Name the plan with one line of at most 64 characters.";

INSTANTIATE_TEST_SUITE_P(
    Cases, FocusPlanShape,
    testing::Values(
        ShapeCase{"AsIs", [](FocusPlan&) {}, std::nullopt},
        ShapeCase{"NameOf64Characters", [](FocusPlan& p) { p.name = std::string(64, 'w'); },
                  std::nullopt},
        // 64 user-perceived characters of two code points each.
        ShapeCase{"NameOf64AccentedCharacters",
                  [](FocusPlan& p) {
                    p.name.clear();
                    for (int i = 0; i < 64; ++i) p.name += "e\xCC\x81";
                  },
                  std::nullopt},
        ShapeCase{"NameOf65Characters", [](FocusPlan& p) { p.name = std::string(65, 'w'); }, kName},
        ShapeCase{"EmptyName", [](FocusPlan& p) { p.name = ""; }, kName},
        ShapeCase{"BlankName", [](FocusPlan& p) { p.name = "   "; }, kName},
        ShapeCase{"NameOfTwoLines", [](FocusPlan& p) { p.name = "Work\nPlay"; }, kName},
        ShapeCase{"NameWithLineSeparator", [](FocusPlan& p) { p.name = "Work\u2028Play"; }, kName},
        ShapeCase{"NoDays", [](FocusPlan& p) { p.days = 0; },
                  "Choose at least one day for the plan."},
        ShapeCase{"UnknownDayBit", [](FocusPlan& p) { p.days = 0x80 | 1; },
                  "Choose at least one day for the plan."},
        ShapeCase{"LastMinuteOfTheDay", [](FocusPlan& p) { p.startMinute = 1439; }, std::nullopt},
        ShapeCase{"StartAtMidnightNextDay", [](FocusPlan& p) { p.startMinute = 1440; },
                  "Choose a start time for the plan between 0:00 and 23:59."},
        ShapeCase{"NegativeStart", [](FocusPlan& p) { p.startMinute = -1; },
                  "Choose a start time for the plan between 0:00 and 23:59."},
        ShapeCase{"TenHours", [](FocusPlan& p) { p.lengthMinutes = 600; }, std::nullopt},
        ShapeCase{"TenHoursAndAMinute", [](FocusPlan& p) { p.lengthMinutes = 601; },
                  "Choose a length for the plan of at most 10 hours."},
        ShapeCase{"NoLength", [](FocusPlan& p) { p.lengthMinutes = 0; },
                  "Choose a length for the plan of at most 10 hours."},
        ShapeCase{"NewYork", [](FocusPlan& p) { p.timeZone = "America/New_York"; }, std::nullopt},
        ShapeCase{"UnknownZone", [](FocusPlan& p) { p.timeZone = "Mars/Olympus"; },
                  "“Mars/Olympus” isn't a time zone. Use a name such as Europe/Berlin."},
        ShapeCase{"OffsetIsNoZoneName", [](FocusPlan& p) { p.timeZone = "GMT+05:00"; },
                  "“GMT+05:00” isn't a time zone. Use a name such as Europe/Berlin."},
        ShapeCase{"EmptyZone", [](FocusPlan& p) { p.timeZone = ""; },
                  "“” isn't a time zone. Use a name such as Europe/Berlin."}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace kolvex
