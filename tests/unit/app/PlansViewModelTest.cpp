#include "app/PlansViewModel.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "commitment/FocusPlan.hpp"

namespace kolvex::app {
namespace {

using nlohmann::json;

// Holds every request until the test answers it, as the worker's answers come later.
class HeldPlanRequests final : public client::PlanRequests {
 public:
  struct Request {
    std::string kind;  // "list", "save", "remove"
    std::string payload;
    client::ReplyHandler done;
  };
  void listPlans(client::ReplyHandler done) override {
    requests.push_back({"list", {}, std::move(done)});
  }
  void savePlan(std::string planJson, client::ReplyHandler done) override {
    requests.push_back({"save", std::move(planJson), std::move(done)});
  }
  void removePlan(std::string id, client::ReplyHandler done) override {
    requests.push_back({"remove", std::move(id), std::move(done)});
  }
  Request take() {
    Request request = std::move(requests.front());
    requests.pop_front();
    return request;
  }
  std::deque<Request> requests;
};

constexpr double kNow = 1000.0;  // a Monday, 0:16 UTC

FocusPlan workPlan() {
  return FocusPlan{
      "A1B2C3D4-0000-4000-8000-000000000001", "Work", {"example.com"}, {}, 0x1F, 540, 180, "UTC"};
}

std::string entry(const FocusPlan& plan, std::optional<json> pending = std::nullopt) {
  json object{{"plan", planToJson(plan)}, {"next", {{"start", 9 * 3600.0}, {"end", 12 * 3600.0}}}};
  if (pending) object["pending"] = *pending;
  return object.dump();
}

class PlansPage : public testing::Test {
 protected:
  void SetUp() override { ::setenv("TZ", "UTC", 1); }

  void answer(std::optional<std::string> data, std::optional<std::string> message = {}) {
    service.take().done(wire::PairReply{std::move(data), std::move(message)});
  }
  void fillDraft() {
    model.beginAdd();
    model.setName("Work");
    model.setWebsitesText("https://www.Example.com/news");
  }

  HeldPlanRequests service;
  PlansViewModel model{
      {.service = service,
       .applications = {client::CatalogueEntry{"Chat", "chat.desktop",
                                               client::ApplicationKind::desktop,
                                               "/usr/share/applications/chat.desktop", "", false},
                        client::CatalogueEntry{
                            "Terminal", "org.gnome.Terminal", client::ApplicationKind::desktop,
                            "/usr/share/applications/org.gnome.Terminal.desktop", "", true}},
       .now = [] { return kNow; },
       .newId = [] { return std::string("A1B2C3D4-0000-4000-8000-000000000001"); },
       .timeZone = "Europe/Berlin"}};
};

TEST_F(PlansPage, RowsShowDaysTimeNextStartAndWhatWaits) {
  model.refresh();
  answer("[" +
         entry(workPlan(), json{{"plan", nullptr}, {"askedAt", 1}, {"effectiveAt", kNow + 86400}}) +
         "]");
  ASSERT_EQ(model.rows().size(), 1u);
  EXPECT_EQ(model.rows()[0], (PlanRow{workPlan().id, "Work", "Mon\u2013Fri at 9:00 for 3 h",
                                      "Next start today at 9:00.", "Removed tomorrow at 0:16"}));
}

TEST_F(PlansPage, SaveIsOfferedOnlyForACompletePlanAndStatesTheRule) {
  EXPECT_NE(PlansViewModel::ruleText().find("24 hours after you ask"), std::string::npos);
  model.beginAdd();
  EXPECT_EQ(model.saveReason(), "Name the plan");
  model.setName("Work");
  EXPECT_EQ(model.saveReason(), "Add a website or an app");
  model.setApplicationPicked("chat.desktop", true);
  EXPECT_EQ(model.saveReason(), std::nullopt);
  model.setLength("11h");
  EXPECT_EQ(model.saveReason(), "Choose a length of whole minutes, at most 10 hours");
  model.setLength("2h");
  model.setStart("25:00");
  EXPECT_EQ(model.saveReason(), "Choose a start time such as 9:00");
  model.setStart("8:30");
  for (int day = 0; day < 7; ++day) model.setDay(day, false);
  EXPECT_EQ(model.saveReason(), "Choose at least one day");
  model.save();
  EXPECT_TRUE(service.requests.empty());
}

TEST_F(PlansPage, ANewPlanIsSentInItsNormalFormAndInTheUsersZone) {
  fillDraft();
  model.setApplicationPicked("chat.desktop", true);
  model.save();
  ASSERT_EQ(service.requests.size(), 1u);
  EXPECT_TRUE(model.saving());
  auto sent = decodePlan(service.requests.front().payload);
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->domains, std::vector<std::string>{"example.com"});
  EXPECT_EQ(sent->days, 0x1F);
  EXPECT_EQ(sent->startMinute, 540);
  EXPECT_EQ(sent->lengthMinutes, 180);
  EXPECT_EQ(sent->timeZone, "Europe/Berlin");
  ASSERT_EQ(sent->applications.size(), 1u);
  EXPECT_EQ(sent->applications[0].bundleIdentifier, "chat.desktop");

  answer(entry(*sent));
  EXPECT_FALSE(model.dialogOpen());
  EXPECT_EQ(model.outcome(), "Plan \u201CWork\u201D saved. It takes effect at once.");
  EXPECT_EQ(service.requests.front().kind, "list");  // the list is asked for again
}

TEST_F(PlansPage, ARefusalKeepsTheDialogOpenWithTheServicesSentence) {
  fillDraft();
  model.save();
  answer(std::nullopt, "You have 32 plans, the most there can be. Remove one first.");
  EXPECT_TRUE(model.dialogOpen());
  EXPECT_FALSE(model.saving());
  EXPECT_EQ(model.refusal(), "You have 32 plans, the most there can be. Remove one first.");
}

TEST_F(PlansPage, ALooserChangeSaysWhenItTakesEffectAndCanBeTakenBack) {
  model.refresh();
  answer("[" + entry(workPlan()) + "]");
  model.beginChange(workPlan().id);
  EXPECT_TRUE(model.changing());
  EXPECT_EQ(model.name(), "Work");
  EXPECT_EQ(model.lengthText(), "3 h");
  EXPECT_EQ(model.websitesText(), "example.com");
  model.setLength("1h");
  model.save();
  auto sent = decodePlan(service.requests.front().payload);
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->id, workPlan().id);
  EXPECT_EQ(sent->timeZone, "UTC");  // the plan's own, not the window's
  answer(
      entry(workPlan(),
            json{{"plan", planToJson(*sent)}, {"askedAt", kNow}, {"effectiveAt", kNow + 86400}}));
  EXPECT_EQ(
      model.outcome(),
      "Plan \u201CWork\u201D changed. The change takes effect tomorrow at 0:16; until then the "
      "plan starts its blocks as it was.");
  answer(
      "[" +
      entry(workPlan(),
            json{{"plan", planToJson(*sent)}, {"askedAt", kNow}, {"effectiveAt", kNow + 86400}}) +
      "]");
  EXPECT_EQ(model.rows()[0].pending, "Changes tomorrow at 0:16 to Mon\u2013Fri at 9:00 for 1 h");

  model.keep(workPlan().id);
  ASSERT_EQ(service.requests.front().kind, "save");
  EXPECT_EQ(*decodePlan(service.requests.front().payload), workPlan());
}

TEST_F(PlansPage, ARemovalSaysItWaitsADay) {
  model.remove(workPlan().id);
  ASSERT_EQ(service.requests.front().kind, "remove");
  EXPECT_EQ(service.requests.front().payload, workPlan().id);
  answer(
      entry(workPlan(), json{{"plan", nullptr}, {"askedAt", kNow}, {"effectiveAt", kNow + 86400}}));
  EXPECT_EQ(
      model.outcome(),
      "Plan \u201CWork\u201D is removed. The removal takes effect tomorrow at 0:16; until then "
      "the plan starts its blocks as it was.");
}

// The dialog's pickers are a block's: each entry checked alone with the service's message,
// and Save held back until every one passes.
TEST_F(PlansPage, TheWebsitesAreCheckedAsABlocksAre) {
  fillDraft();
  model.setWebsitesText("example.com\nftp://files.example");
  const auto entries = model.websites();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0], (WebsiteEntry{"example.com", std::nullopt}));
  ASSERT_TRUE(entries[1].refusal);
  EXPECT_NE(entries[1].refusal->find("isn't a website domain"), std::string::npos);
  EXPECT_EQ(model.saveReason(), "Correct the refused websites");
  model.save();
  EXPECT_TRUE(service.requests.empty());

  std::string many;
  for (int index = 0; index < 101; ++index) many += "site" + std::to_string(index) + ".example\n";
  model.setWebsitesText(many);
  EXPECT_TRUE(model.websitesRefusal());
  EXPECT_EQ(model.saveReason(), "Correct the refused websites");

  model.setWebsitesText("example.com, Example.org");
  EXPECT_EQ(model.websitesRefusal(), std::nullopt);
  EXPECT_EQ(model.saveReason(), std::nullopt);
  model.save();
  auto sent = decodePlan(service.requests.front().payload);
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->domains, (std::vector<std::string>{"example.com", "example.org"}));
}

TEST_F(PlansPage, TheApplicationsAreTheCataloguesWithProtectedOnesNeverPicked) {
  fillDraft();
  model.setApplicationPicked("org.gnome.Terminal", true);
  model.setApplicationPicked("not-installed.desktop", true);
  model.setApplicationPicked("chat.desktop", true);
  auto choices = model.visibleApplications();
  ASSERT_EQ(choices.size(), 2u);
  EXPECT_TRUE(choices[0].picked);
  EXPECT_FALSE(choices[0].protectedReason);
  EXPECT_FALSE(choices[1].picked);
  ASSERT_TRUE(choices[1].protectedReason);
  EXPECT_NE(choices[1].protectedReason->find("can't be blocked"), std::string::npos);
  ASSERT_EQ(model.pickedApplications().size(), 1u);
  EXPECT_EQ(model.pickedApplications()[0].id, "chat.desktop");

  model.setApplicationFilter(" term ");
  choices = model.visibleApplications();
  ASSERT_EQ(choices.size(), 1u);
  EXPECT_EQ(choices[0].entry.name, "Terminal");

  model.save();
  auto sent = decodePlan(service.requests.front().payload);
  ASSERT_TRUE(sent);
  ASSERT_EQ(sent->applications.size(), 1u);
  EXPECT_EQ(sent->applications[0].bundleIdentifier, "chat.desktop");
}

TEST_F(PlansPage, AChangeOpensWithThePlansApplicationsPickedAndANewPlanWithNone) {
  FocusPlan plan = workPlan();
  plan.applications.push_back(
      client::applicationOf({"Chat", "chat.desktop", client::ApplicationKind::desktop,
                             "/usr/share/applications/chat.desktop", "", false}));
  model.refresh();
  answer("[" + entry(plan) + "]");
  model.beginChange(plan.id);
  EXPECT_TRUE(model.visibleApplications()[0].picked);
  EXPECT_EQ(model.websites(), (std::vector<WebsiteEntry>{{"example.com", std::nullopt}}));
  model.cancel();
  model.beginAdd();
  EXPECT_TRUE(model.pickedApplications().empty());
  EXPECT_TRUE(model.websites().empty());
}

TEST_F(PlansPage, ImportedWebsitesAreAppendedAndAFileThatDoesNotReadIsSaid) {
  const auto file = std::filesystem::path(testing::TempDir()) / "plan-websites.txt";
  std::ofstream(file) << "example.org\nexample.net\n";
  fillDraft();
  model.importWebsites(file);
  EXPECT_EQ(model.websitesText(), "https://www.Example.com/news\nexample.org\nexample.net\n");
  EXPECT_EQ(model.websites().size(), 3u);
  EXPECT_EQ(model.refusal(), std::nullopt);
  std::filesystem::remove(file);
  model.importWebsites(file);
  EXPECT_TRUE(model.refusal());
  EXPECT_EQ(model.websites().size(), 3u);  // nothing lost
}

TEST_F(PlansPage, AnAnswerAfterTheModelIsGoneIsDropped) {
  auto* early = new PlansViewModel({.service = service,
                                    .applications = {},
                                    .now = [] { return kNow; },
                                    .newId = [] { return std::string("x"); },
                                    .timeZone = "UTC"});
  early->refresh();
  delete early;
  answer("[]");  // no crash, nothing touched
}

}  // namespace
}  // namespace kolvex::app
