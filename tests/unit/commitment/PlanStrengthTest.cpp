#include "commitment/PlanStrength.hpp"

#include <gtest/gtest.h>

#include <ostream>

namespace kolvex {
namespace {

const FocusApplication kNotes{"com.example.notes", "Notes", "/Applications/Notes.app"};
const FocusApplication kChat{"com.example.chat", "Chat", "/Applications/Chat.app"};

FocusPlan workPlan() {
  return FocusPlan{"6F9619FF-8B86-D011-B42D-00C04FC964FF",
                   "Work",
                   {"example.com", "news.example"},
                   {kNotes},
                   0x1F,  // Monday to Friday
                   9 * 60,
                   180,
                   "Europe/Berlin"};
}

struct StrengthCase {
  std::string name;
  void (*change)(FocusPlan&);
  bool loosens;
  friend void PrintTo(const StrengthCase& c, std::ostream* out) { *out << c.name; }
};

class PlanStrength : public testing::TestWithParam<StrengthCase> {};

TEST_P(PlanStrength, OnlyAChangeThatKeepsEverythingTakesEffectAtOnce) {
  FocusPlan changed = workPlan();
  GetParam().change(changed);
  EXPECT_EQ(loosens(workPlan(), changed), GetParam().loosens);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlanStrength,
    testing::Values(
        StrengthCase{"Unchanged", [](FocusPlan&) {}, false},
        StrengthCase{"Renamed", [](FocusPlan& p) { p.name = "Deep work"; }, false},
        StrengthCase{"MoreWebsites",
                     [](FocusPlan& p) {
                       p.domains = {"example.com", "example.org", "news.example"};
                     },
                     false},
        StrengthCase{"MoreApps",
                     [](FocusPlan& p) {
                       p.applications = {kChat, kNotes};
                     },
                     false},
        StrengthCase{"SameAppMoved",
                     [](FocusPlan& p) { p.applications[0].path = "/opt/Notes.app"; }, false},
        StrengthCase{"MoreDays", [](FocusPlan& p) { p.days = 0x7F; }, false},
        StrengthCase{"LongerWindowAroundTheOld",
                     [](FocusPlan& p) {
                       p.startMinute = 8 * 60;
                       p.lengthMinutes = 300;
                     },
                     false},
        StrengthCase{"LaterEnd", [](FocusPlan& p) { p.lengthMinutes = 240; }, false},
        StrengthCase{"EarlierStartSameEnd",
                     [](FocusPlan& p) {
                       p.startMinute = 8 * 60;
                       p.lengthMinutes = 240;
                     },
                     false},
        StrengthCase{"FewerWebsites", [](FocusPlan& p) { p.domains = {"example.com"}; }, true},
        StrengthCase{"WebsiteSwapped",
                     [](FocusPlan& p) {
                       p.domains = {"example.com", "example.org"};
                     },
                     true},
        StrengthCase{"FewerApps", [](FocusPlan& p) { p.applications.clear(); }, true},
        StrengthCase{"FewerDays", [](FocusPlan& p) { p.days = 0x0F; }, true},
        StrengthCase{"DaySwapped", [](FocusPlan& p) { p.days = 0x1E | 0x40; }, true},
        StrengthCase{"Shorter", [](FocusPlan& p) { p.lengthMinutes = 120; }, true},
        StrengthCase{"Later", [](FocusPlan& p) { p.startMinute = 10 * 60; }, true},
        StrengthCase{"EarlierButEndsEarlier", [](FocusPlan& p) { p.startMinute = 8 * 60; }, true},
        StrengthCase{"AnotherZone", [](FocusPlan& p) { p.timeZone = "America/New_York"; }, true}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace kolvex
