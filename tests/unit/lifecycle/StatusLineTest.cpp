#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unicode/timezone.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "lifecycle/BlockLifecycle.hpp"
#include "support/BlockScenario.hpp"

namespace kolvex {
namespace {

using test::BlockScenario;
using test::TestPlatform;
using Op = test::FaultyFileSystem::Operation;

// The fake clock starts at 07:06:40 UTC; a block of an hour ends at 08:06.
constexpr const char* kBlock = "Block until 08:06 for uid 501";

// Public: the cases of the table below drive it.
class StatusFixture : public testing::Test {
 public:
  void SetUp() override { icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("UTC")); }

  void start(std::vector<std::string> domains = {"example.com"}) {
    const std::string payload =
        encodeCommitment(scenario.commitment(std::move(domains), {BlockScenario::notes()}, 3600));
    lifecycle.startBlock(payload, payload.size(), BlockScenario::kOwner);
  }

  TestPlatform fake{TestPlatform::Files::memory};
  BlockScenario scenario{fake};
  BlockLifecycle lifecycle{fake.platform()};
};

struct StatusCase {
  const char* name;
  std::function<void(StatusFixture&)> run;
  std::vector<std::string> shown;  // every status line sent, in order
  friend void PrintTo(const StatusCase& c, std::ostream* out) { *out << c.name; }
};

class StatusLines : public StatusFixture, public testing::WithParamInterface<StatusCase> {};

// A line is sent when the state changes, and only then: ticks and status requests that change
// nothing send nothing.
TEST_P(StatusLines, FollowTheBlockAndItsProblems) {
  lifecycle.recoverBlock();
  GetParam().run(*this);
  EXPECT_EQ(fake.log->statuses(), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Lifecycle, StatusLines,
    testing::Values(
        StatusCase{"BlockStartsAndEnds",
                   [](StatusFixture& f) {
                     f.start();
                     f.lifecycle.maintenanceTick();
                     f.lifecycle.blockStatus(BlockScenario::kOwner);
                     f.fake.advance(3600);
                     f.lifecycle.maintenanceTick();
                     f.lifecycle.maintenanceTick();
                   },
                   {"No block", kBlock, "No block"}},
        StatusCase{
            "CleanupRetriedUntilItSucceeds",
            [](StatusFixture& f) {
              f.start();
              f.fake.files->failOn(Op::remove, f.fake.stateFile());
              f.fake.advance(3600);
              f.lifecycle.maintenanceTick();
              f.lifecycle.maintenanceTick();
              f.fake.files->heal(Op::remove, f.fake.stateFile());
              f.lifecycle.maintenanceTick();
            },
            {"No block", kBlock,
             "Retrying clean-up: injected failure (block until 08:06 for uid 501)", "No block"}},
        StatusCase{
            "PartialBlock",
            [](StatusFixture& f) {
              f.fake.tools->failRun(f.fake.paths.pfctl, {"-E"});
              f.fake.files->failOn(Op::remove, f.fake.stateFile());
              f.start();
            },
            {"No block", std::string(kBlock) +
                             "; A partial block needs cleanup. Keep Kolvex's background helper "
                             "enabled until its deadline."}},
        StatusCase{"RefusedStartChangesNothing",
                   [](StatusFixture& f) { f.start({"EXAMPLE.com"}); },
                   {"No block"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A recovery that fails with the block still held names its owner and deadline in the log
// line's fields; one that could not even read the block has none to name.
TEST_F(StatusFixture, RecoveryFailureIsAnErrorWithTheBlocksFields) {
  scenario.store(BlockState{scenario.commitment({"example.com"}, {}, 3600),
                            BlockScenario::kOwner,
                            {"93.184.216.34"},
                            std::nullopt,
                            TestPlatform::kBoot});
  fake.tools->failRun(fake.paths.pfctl, {"-E"});
  lifecycle.recoverBlock();

  const auto entries = fake.log->entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].severity, platform::Severity::error);
  EXPECT_TRUE(entries[0].message.starts_with("Kolvex blocker recovery: ")) << entries[0].message;
  EXPECT_EQ(entries[0].fields, (std::vector<platform::LogField>{
                                   {"KOLVEX_BLOCK_ID", BlockScenario::kId},
                                   {"KOLVEX_BLOCK_OWNER_UID", "501"},
                                   {"KOLVEX_BLOCK_UNTIL", "2025-01-31T08:06:40Z"},
                               }));
  EXPECT_TRUE(fake.log->statuses().back().starts_with(std::string(kBlock) +
                                                      "; Tarnlock needs attention: "));
}

TEST_F(StatusFixture, RecoveryThatCannotReadTheBlockLogsNoFields) {
  scenario.store(BlockState{scenario.commitment({"example.com"}, {}, 3600),
                            BlockScenario::kOwner,
                            {},
                            std::nullopt,
                            TestPlatform::kBoot});
  fake.setFileMode(fake.paths.stateDirectory, 0750);
  lifecycle.recoverBlock();

  const auto entries = fake.log->entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].message,
            "Kolvex blocker recovery: The blocker's state directory has unsafe permissions.");
  EXPECT_TRUE(entries[0].fields.empty());
  EXPECT_EQ(fake.log->statuses(),
            std::vector<std::string>{"No block; Tarnlock needs attention: The blocker's state "
                                     "directory has unsafe permissions."});
}

}  // namespace
}  // namespace kolvex
