#include <gtest/gtest.h>

#include <sys/stat.h>
#include <algorithm>

#include <ctime>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "common/Time.hpp"
#include "lifecycle/BlockLifecycle.hpp"
#include "support/BlockScenario.hpp"

namespace kolvex {
namespace {

using test::BlockScenario;
using test::TestPlatform;

constexpr double kHour = 3600;
constexpr double kDay = 24 * kHour;
constexpr const char* kPlanId = "A1B2C3D4-0000-4000-8000-000000000001";
constexpr const char* kOtherPlanId = "A1B2C3D4-0000-4000-8000-000000000002";
constexpr std::uint8_t kWeekdays = 0x1F;

double utc(const char* text) {
  std::tm parts{};
  strptime(text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return static_cast<double>(timegm(&parts)) - kReferenceDateUnixSeconds;
}

// "Work": Monday to Friday at 9:00 in Berlin for three hours, example.com and Notes.
FocusPlan workPlan() {
  return FocusPlan{kPlanId, "Work", {"example.com"}, {BlockScenario::notes()}, kWeekdays,
                   9 * 60,  180,    "Europe/Berlin"};
}

// Monday 2027-01-04, 9:00 in Berlin.
const double kMondayNine = utc("2027-01-04T08:00:00Z");

class PlanLifecycle : public testing::Test {
 protected:
  void SetUp() override {
    if (!BlockScenario::runningAsRoot()) GTEST_SKIP() << "the state store needs root";
    fake.setNow(kMondayNine - 10 * 60);
  }

  BlockReply save(const FocusPlan& plan, std::uint32_t owner = BlockScenario::kOwner) {
    const std::string payload = encodePlan(plan);
    return lifecycle.savePlan(payload, payload.size(), owner);
  }
  BlockReply remove(const std::string& id, std::uint32_t owner = BlockScenario::kOwner) {
    return lifecycle.removePlan(id, id.size(), owner);
  }
  void saveOk(const FocusPlan& plan, std::uint32_t owner = BlockScenario::kOwner) {
    const BlockReply reply = save(plan, owner);
    ASSERT_EQ(reply.message, std::nullopt);
    ASSERT_TRUE(reply.data);
  }
  // The owner's plans as the list request gives them.
  nlohmann::json listed(std::uint32_t owner = BlockScenario::kOwner) {
    return nlohmann::json::parse(*lifecycle.listPlans(owner).data);
  }
  // The plan in force, as the service would start it now.
  FocusPlan inForce() { return *planFromJson(listed().at(0).at("plan")); }

  // Ticks once a second for `seconds` of real time.
  void runFor(double seconds) {
    for (double passed = 0; passed < seconds; ++passed) {
      fake.advance(1);
      lifecycle.maintenanceTick();
    }
  }
  void tickAt(double when) {
    fake.setNow(when);
    lifecycle.maintenanceTick();
  }
  bool logHas(const std::string& part) const {
    const auto lines = fake.log->lines();
    return std::ranges::any_of(lines,
                               [&](const auto& line) { return line.find(part) != line.npos; });
  }

  TestPlatform fake;
  BlockScenario scenario{fake};
  BlockLifecycle lifecycle{fake.platform()};
};

TEST_F(PlanLifecycle, StartsItsBlockAtItsTimeUntilTheWindowsEnd) {
  saveOk(workPlan());
  tickAt(kMondayNine - 1);
  EXPECT_FALSE(lifecycle.state().has_value());

  tickAt(kMondayNine);
  ASSERT_TRUE(lifecycle.state().has_value());
  EXPECT_EQ(lifecycle.state()->owner, BlockScenario::kOwner);
  EXPECT_EQ(lifecycle.state()->commitment.domains, std::vector<std::string>{"example.com"});
  EXPECT_EQ(lifecycle.state()->commitment.applications,
            std::vector<FocusApplication>{BlockScenario::notes()});
  EXPECT_EQ(lifecycle.state()->commitment.until, kMondayNine + 3 * kHour);
  EXPECT_TRUE(scenario.hostsBlocked());
  EXPECT_TRUE(scenario.storedState().has_value());
  EXPECT_GT(scenario.notesSignals(), 0u);
  EXPECT_TRUE(logHas("Plan “Work” started a block for uid 501"));
  // The block is the owner's as if asked for by hand.
  EXPECT_TRUE(lifecycle.blockStatus(BlockScenario::kOwner).data.has_value());

  tickAt(kMondayNine + 3 * kHour);
  EXPECT_FALSE(lifecycle.state().has_value());
  EXPECT_FALSE(scenario.hostsBlocked());
  // The window is over: nothing starts again until the next day's.
  tickAt(kMondayNine + 3 * kHour + 60);
  EXPECT_FALSE(lifecycle.state().has_value());
  tickAt(kMondayNine + kDay);
  EXPECT_TRUE(lifecycle.state().has_value());
}

TEST_F(PlanLifecycle, NotOnADayItDoesNotName) {
  saveOk(workPlan());
  tickAt(utc("2027-01-09T08:00:00Z"));  // Saturday
  EXPECT_FALSE(lifecycle.state().has_value());
}

TEST_F(PlanLifecycle, SkippedWhileAnotherUsersBlockRunsAndSaidOnce) {
  saveOk(workPlan());
  const std::string payload =
      encodeCommitment(scenario.commitment({"example.org"}, {}, 10 * 60 + 30 * 60));
  ASSERT_EQ(lifecycle.startBlock(payload, payload.size(), BlockScenario::kOtherUser).message,
            std::nullopt);
  tickAt(kMondayNine);
  tickAt(kMondayNine + 1);
  EXPECT_EQ(lifecycle.state()->owner, BlockScenario::kOtherUser);
  EXPECT_TRUE(logHas("Plan “Work” of uid 501 skipped: the block of uid 502 was running."));

  const std::string said =
      "Your plan “Work” could not start at 9:00: another user's block was running.";
  EXPECT_EQ(lifecycle.blockStatus(BlockScenario::kOwner).message,
            said + "\nTarnlock is running for another user on this computer.");
  EXPECT_EQ(lifecycle.blockStatus(BlockScenario::kOwner).message,
            "Tarnlock is running for another user on this computer.");
  // Not to the other user.
  EXPECT_EQ(lifecycle.blockStatus(BlockScenario::kOtherUser).message, std::nullopt);

  // Once the other block ends within the window, the plan starts for what is left of it.
  tickAt(kMondayNine + 30 * 60);
  ASSERT_TRUE(lifecycle.state().has_value());
  EXPECT_EQ(lifecycle.state()->owner, BlockScenario::kOwner);
  EXPECT_EQ(lifecycle.state()->commitment.until, kMondayNine + 3 * kHour);
}

TEST_F(PlanLifecycle, JoinsTheOwnersRunningBlockWhichOnlyGrows) {
  saveOk(workPlan());
  const std::string payload = encodeCommitment(scenario.commitment({"example.org"}, {}, 30 * 60));
  ASSERT_EQ(lifecycle.startBlock(payload, payload.size(), BlockScenario::kOwner).message,
            std::nullopt);
  tickAt(kMondayNine);
  ASSERT_TRUE(lifecycle.state().has_value());
  EXPECT_EQ(lifecycle.state()->commitment.id, BlockScenario::kId);  // the same block, grown
  EXPECT_EQ(lifecycle.state()->commitment.domains,
            (std::vector<std::string>{"example.com", "example.org"}));
  EXPECT_EQ(lifecycle.state()->commitment.applications,
            std::vector<FocusApplication>{BlockScenario::notes()});
  const auto shown = decodeCommitment(*lifecycle.blockStatus(BlockScenario::kOwner).data);
  EXPECT_NEAR(shown->until, kMondayNine + 3 * kHour, 1);
  EXPECT_TRUE(logHas("Plan “Work” joined the running block of uid 501"));
  EXPECT_GT(scenario.notesSignals(), 0u);

  // Past the old end, the block holds on to the window's end.
  tickAt(kMondayNine + kHour);
  EXPECT_TRUE(lifecycle.state().has_value());
  tickAt(kMondayNine + 3 * kHour);
  EXPECT_FALSE(lifecycle.state().has_value());
}

TEST_F(PlanLifecycle, AWindowBegunBeforeTheServiceStartedRunsForWhatIsLeft) {
  saveOk(workPlan());
  fake.setNow(kMondayNine + kHour);
  BlockLifecycle restarted{fake.platform()};
  restarted.recoverBlock();
  restarted.maintenanceTick();
  ASSERT_TRUE(restarted.state().has_value());
  EXPECT_EQ(restarted.state()->commitment.until, kMondayNine + 3 * kHour);
}

TEST_F(PlanLifecycle, AFailedStartIsToldAndTriedAgainAtMostOnceAMinute) {
  saveOk(workPlan());
  fake.bundles->remove("/Applications/Notes.app");
  tickAt(kMondayNine);
  EXPECT_FALSE(lifecycle.state().has_value());
  const std::string said =
      "Your plan “Work” could not start at 9:00: “Notes” has moved or isn't "
      "an available app. Choose it again before starting.";
  EXPECT_EQ(lifecycle.blockStatus(BlockScenario::kOwner).message, said);
  EXPECT_TRUE(logHas("Plan “Work” of uid 501 could not start its block: “Notes” has moved"));

  fake.bundles->addApp("/Applications/Notes.app", "com.example.notes", "Notes");
  runFor(59);
  EXPECT_FALSE(lifecycle.state().has_value());  // not before the minute is up
  runFor(1);
  ASSERT_TRUE(lifecycle.state().has_value());
  EXPECT_EQ(lifecycle.state()->commitment.until, kMondayNine + 3 * kHour);
}

// Berlin moves from 2:00 to 3:00 on 2027-03-28: a plan at 2:30 starts at 3:00, for its length.
TEST_F(PlanLifecycle, StartTimeInTheSpringGapStartsAfterIt) {
  FocusPlan night = workPlan();
  night.days = dayBit(Weekday::sun);
  night.startMinute = 2 * 60 + 30;
  night.lengthMinutes = 60;
  saveOk(night);
  tickAt(utc("2027-03-28T00:59:59Z"));
  EXPECT_FALSE(lifecycle.state().has_value());
  tickAt(utc("2027-03-28T01:00:00Z"));
  ASSERT_TRUE(lifecycle.state().has_value());
  EXPECT_EQ(lifecycle.state()->commitment.until, utc("2027-03-28T02:00:00Z"));
  lifecycle.maintenanceTick();
}

// New York repeats 1:00 to 2:00 on 2027-11-07: a plan at 1:30 starts at its first 1:30 only.
TEST_F(PlanLifecycle, StartTimeInTheRepeatedHourStartsOnce) {
  FocusPlan night = workPlan();
  night.days = dayBit(Weekday::sun);
  night.startMinute = 90;
  night.lengthMinutes = 30;
  night.timeZone = "America/New_York";
  saveOk(night);
  tickAt(utc("2027-11-07T05:30:00Z"));  // 1:30 EDT
  ASSERT_TRUE(lifecycle.state().has_value());
  EXPECT_EQ(lifecycle.state()->commitment.until, utc("2027-11-07T06:00:00Z"));
  tickAt(utc("2027-11-07T06:00:00Z"));
  EXPECT_FALSE(lifecycle.state().has_value());
  tickAt(utc("2027-11-07T06:30:00Z"));  // 1:30 EST, the hour again
  tickAt(utc("2027-11-07T06:31:00Z"));
  EXPECT_FALSE(lifecycle.state().has_value());
}

TEST_F(PlanLifecycle, TheAdminSeesTheNextPlannedStart) {
  saveOk(workPlan());
  lifecycle.maintenanceTick();
  EXPECT_EQ(fake.log->statuses().back(), "No block; Next plan: Work, Mon 9:00, for uid 501");
  tickAt(kMondayNine);
  EXPECT_TRUE(fake.log->statuses().back().ends_with("; Next plan: Work, Tue 9:00, for uid 501"))
      << fake.log->statuses().back();
}

TEST_F(PlanLifecycle, EveryUserSeesAndChangesOnlyTheirOwnPlans) {
  saveOk(workPlan());
  EXPECT_EQ(listed(BlockScenario::kOtherUser), nlohmann::json::array());
  EXPECT_EQ(remove(kPlanId, BlockScenario::kOtherUser).message, "You have no such plan.");
  FocusPlan taken = workPlan();
  taken.name = "Mine now";
  EXPECT_EQ(save(taken, BlockScenario::kOtherUser).message, "Choose a valid plan.");
  EXPECT_EQ(inForce(), workPlan());
}

TEST_F(PlanLifecycle, AtMost32PlansPerUserAndNamesDiffer) {
  for (int i = 0; i < 32; ++i) {
    FocusPlan plan = workPlan();
    char id[40];
    std::snprintf(id, sizeof id, "A1B2C3D4-0000-4000-8000-0000000001%02d", i);
    plan.id = id;
    plan.name = "Plan " + std::to_string(i);
    saveOk(plan);
  }
  FocusPlan more = workPlan();
  more.name = "One more";
  EXPECT_EQ(save(more).message, "You have 32 plans, the most there can be. Remove one first.");
  saveOk(more, BlockScenario::kOtherUser);  // another user's count is their own

  FocusPlan twin = workPlan();
  twin.id = kOtherPlanId;
  twin.name = "One more";
  EXPECT_EQ(save(twin, BlockScenario::kOtherUser).message,
            "You already have a plan named “One more”.");
}

TEST_F(PlanLifecycle, PlansAreCheckedAsAStartIs) {
  FocusPlan plan = workPlan();
  plan.domains = {"Example.com"};
  EXPECT_EQ(save(plan).message, "Choose a valid blocklist and a timer of at most 10 hours.");
  plan = workPlan();
  plan.applications[0].path = "/Applications/Gone.app";
  EXPECT_TRUE(save(plan).message.has_value());
  plan = workPlan();
  plan.domains.clear();
  plan.applications.clear();
  EXPECT_EQ(save(plan).message, "Add at least one website or app to the plan.");
  plan = workPlan();
  plan.id = "not a uuid";
  EXPECT_EQ(save(plan).message, "Choose a valid plan.");
  EXPECT_EQ(listed(), nlohmann::json::array());
  EXPECT_FALSE(std::filesystem::exists(fake.paths.stateDirectory / "plans.json"));
}

TEST_F(PlanLifecycle, AStrongerChangeTakesEffectAtOnce) {
  saveOk(workPlan());
  FocusPlan stronger = workPlan();
  stronger.domains = {"example.com", "example.org"};
  stronger.startMinute = 8 * 60;
  stronger.lengthMinutes = 240;
  saveOk(stronger);
  EXPECT_EQ(inForce(), stronger);
  EXPECT_FALSE(listed().at(0).contains("pending"));
  tickAt(kMondayNine - kHour);
  ASSERT_TRUE(lifecycle.state().has_value());
  EXPECT_EQ(lifecycle.state()->commitment.domains,
            (std::vector<std::string>{"example.com", "example.org"}));
}

// A weaker plan waits a day of real time: moving the wall clock does not hurry it, and until
// then the old plan still starts its blocks.
// Made stronger while its block runs, the plan takes effect at once: the block grows to the new
// end and takes the new website.
TEST_F(PlanLifecycle, AStrongerChangeDuringItsWindowGrowsTheRunningBlock) {
  saveOk(workPlan());
  tickAt(kMondayNine);
  ASSERT_TRUE(lifecycle.state().has_value());
  FocusPlan longer = workPlan();
  longer.lengthMinutes = 240;
  longer.domains = {"example.com", "example.org"};
  saveOk(longer);
  tickAt(kMondayNine + 60);
  EXPECT_EQ(lifecycle.state()->commitment.domains,
            (std::vector<std::string>{"example.com", "example.org"}));
  tickAt(kMondayNine + 3 * kHour + 60);
  EXPECT_TRUE(lifecycle.state().has_value()) << "the block ends at the new end";
  tickAt(kMondayNine + 4 * kHour);
  EXPECT_FALSE(lifecycle.state().has_value());
}

TEST_F(PlanLifecycle, ALooserChangeWaitsADayOfRealTime) {
  saveOk(workPlan());
  FocusPlan looser = workPlan();
  looser.applications.clear();
  saveOk(looser);
  const auto entry = listed().at(0);
  EXPECT_EQ(*planFromJson(entry.at("pending").at("plan")), looser);
  EXPECT_EQ(entry.at("pending").at("effectiveAt").get<double>(), fake.now() + kDay);

  fake.moveWallClock(25 * kHour);  // Tuesday 9:50, in Tuesday's window
  lifecycle.maintenanceTick();
  EXPECT_EQ(inForce(), workPlan());
  // The old plan still starts its block, for what is left of the window.
  ASSERT_TRUE(lifecycle.state().has_value());
  EXPECT_EQ(lifecycle.state()->commitment.applications.size(), 1u);

  fake.advance(kDay);
  lifecycle.maintenanceTick();
  EXPECT_EQ(inForce(), looser);
  EXPECT_FALSE(listed().at(0).contains("pending"));
  EXPECT_TRUE(logHas("Plan “Work” of uid 501 changed, a day after it was asked."));
}

TEST_F(PlanLifecycle, ARemovalWaitsADayAcrossARestartAndAReboot) {
  saveOk(workPlan());
  ASSERT_EQ(remove(kPlanId).message, std::nullopt);
  EXPECT_TRUE(listed().at(0).at("pending").at("plan").is_null());
  runFor(12 * kHour / 100);  // some checkpoints
  fake.advance(12 * kHour);
  lifecycle.maintenanceTick();

  // The clock is set back a day before the machine starts again: the wait counted so far holds.
  fake.moveWallClock(-kDay);
  fake.reboot(TestPlatform::kBoot + 1);
  BlockLifecycle rebooted{fake.platform()};
  rebooted.recoverBlock();
  rebooted.maintenanceTick();
  EXPECT_EQ(rebooted.plans().plans().size(), 1u);
  fake.advance(12 * kHour);
  rebooted.maintenanceTick();
  EXPECT_TRUE(rebooted.plans().plans().empty());
  EXPECT_EQ(nlohmann::json::parse(*rebooted.listPlans(BlockScenario::kOwner).data),
            nlohmann::json::array());
}

TEST_F(PlanLifecycle, AChangeIsTakenBackBySavingThePlanInForce) {
  saveOk(workPlan());
  FocusPlan looser = workPlan();
  looser.days = dayBit(Weekday::mon);
  saveOk(looser);
  ASSERT_TRUE(listed().at(0).contains("pending"));
  saveOk(workPlan());
  EXPECT_FALSE(listed().at(0).contains("pending"));
  fake.advance(kDay + 1);
  lifecycle.maintenanceTick();
  EXPECT_EQ(inForce(), workPlan());

  ASSERT_EQ(remove(kPlanId).message, std::nullopt);
  saveOk(workPlan());
  fake.advance(kDay + 1);
  lifecycle.maintenanceTick();
  EXPECT_EQ(listed().size(), 1u);
}

TEST_F(PlanLifecycle, AnUnreadablePlansFileIsKeptAsideAndLogged) {
  saveOk(workPlan());
  const auto file = fake.paths.stateDirectory / "plans.json";
  test::writeFile(file, "{\"plans\": [ {\"owner\": 501, \"plan\": 7 } ]");
  BlockLifecycle restarted{fake.platform()};
  restarted.recoverBlock();
  EXPECT_TRUE(restarted.plans().plans().empty());
  EXPECT_FALSE(std::filesystem::exists(file));
  std::vector<std::filesystem::path> aside;
  for (const auto& entry : std::filesystem::directory_iterator(fake.paths.stateDirectory))
    if (entry.path().filename().string().starts_with("plans.json.unreadable-"))
      aside.push_back(entry.path());
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(test::readFile(aside[0]), "{\"plans\": [ {\"owner\": 501, \"plan\": 7 } ]");
  EXPECT_TRUE(logHas("Kolvex plans: plans.json does not read"));
  EXPECT_TRUE(logHas("kept as " + aside[0].filename().string()));

  // A new plan is saved into a new file; the one kept aside stays as it was.
  const std::string payload = encodePlan(workPlan());
  EXPECT_EQ(restarted.savePlan(payload, payload.size(), BlockScenario::kOwner).message,
            std::nullopt);
  EXPECT_TRUE(std::filesystem::exists(aside[0]));
}

TEST_F(PlanLifecycle, ThePlansFileIsRootsAndPrivate) {
  saveOk(workPlan());
  struct stat info {};
  ASSERT_EQ(::stat((fake.paths.stateDirectory / "plans.json").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(info.st_uid, 0u);
}

TEST_F(PlanLifecycle, AFailedSaveKeepsNothing) {
  fake.files->failOn(test::FaultyFileSystem::Operation::replaceAtomically,
                     fake.paths.stateDirectory / "plans.json");
  EXPECT_EQ(save(workPlan()).message, "injected failure");
  EXPECT_EQ(listed(), nlohmann::json::array());
  fake.files->heal(test::FaultyFileSystem::Operation::replaceAtomically,
                   fake.paths.stateDirectory / "plans.json");
  saveOk(workPlan());
  fake.files->failOn(test::FaultyFileSystem::Operation::replaceAtomically,
                     fake.paths.stateDirectory / "plans.json");
  EXPECT_EQ(remove(kPlanId).message, "injected failure");
  EXPECT_FALSE(listed().at(0).contains("pending"));
}

}  // namespace
}  // namespace kolvex
