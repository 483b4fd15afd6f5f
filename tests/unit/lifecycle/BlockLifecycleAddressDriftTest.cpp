#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "enforcement/PacketFilter.hpp"
#include "lifecycle/BlockLifecycle.hpp"
#include "support/BlockScenario.hpp"

namespace kolvex {
namespace {

using test::BlockScenario;
using test::TestPlatform;
using Addresses = std::vector<std::string>;
using HostAnswers = std::vector<Addresses>;

const std::vector<std::string> kLoadAnchor{"-a", kAnchorName, "-f", "-"};
// What the block of example.com blocks from its start (BlockScenario's resolver).
const Addresses kStartAddresses{"2606:2800:220:1::1", "93.184.216.34"};

class BlockLifecycleAddressDriftTest : public testing::Test {
 protected:
  void SetUp() override {
    const std::string payload =
        encodeCommitment(scenario.commitment({"example.com"}, {}, kBlockSeconds));
    ASSERT_EQ(lifecycle.startBlock(payload, payload.size(), BlockScenario::kOwner).message,
              std::nullopt);
    ASSERT_EQ(lifecycle.state()->addresses, kStartAddresses);
    fake.tools->clearRuns();
  }

  // The rule texts loaded into the anchor since the last clearRuns, in order.
  std::vector<std::string> anchorLoads() const {
    std::vector<std::string> loads;
    for (const auto& run : fake.tools->runs())
      if (run.path == fake.paths.pfctl && run.arguments == kLoadAnchor)
        loads.push_back(run.input.value_or(""));
    return loads;
  }
  std::vector<std::vector<std::string>> pfctlRuns() const {
    return fake.tools->argumentsOf(fake.paths.pfctl);
  }
  std::vector<test::RecordingLog::Entry> linesContaining(const std::string& text) const {
    std::vector<test::RecordingLog::Entry> found;
    for (const auto& entry : fake.log->entries())
      if (entry.message.find(text) != std::string::npos) found.push_back(entry);
    return found;
  }
  static bool hasField(const test::RecordingLog::Entry& entry, const std::string& name,
                       const std::string& value) {
    return std::ranges::count(entry.fields, platform::LogField{name, value}) == 1;
  }

  static constexpr double kBlockSeconds = 3600;
  TestPlatform fake{TestPlatform::Files::memory};
  BlockScenario scenario{fake};
  BlockLifecycle lifecycle{fake.platform()};
};

TEST_F(BlockLifecycleAddressDriftTest, NewAddressesAreBlockedStoredAndTheirConnectionsCut) {
  lifecycle.addDriftedAddresses(BlockScenario::kId,
                                {{"93.184.216.34", "203.0.113.7", "10.0.0.9"}, {"2001:db8::7"}});

  const Addresses grown{"2001:db8::7", "203.0.113.7", "2606:2800:220:1::1", "93.184.216.34"};
  EXPECT_EQ(lifecycle.state()->addresses, grown);
  EXPECT_EQ(scenario.storedState()->addresses, grown);
  EXPECT_EQ(anchorLoads(), std::vector<std::string>{"block return out quick to 2001:db8::7\n"
                                                    "block return out quick to 203.0.113.7\n"
                                                    "block return out quick to 2606:2800:220:1::1\n"
                                                    "block return out quick to 93.184.216.34\n"});
  // Only the new addresses' connections are cut; the enable reference is left as it was.
  EXPECT_EQ(pfctlRuns(),
            (std::vector<std::vector<std::string>>{kLoadAnchor,
                                                   {"-k", "0.0.0.0/0", "-k", "2001:db8::7"},
                                                   {"-k", "::/0", "-k", "2001:db8::7"},
                                                   {"-k", "0.0.0.0/0", "-k", "203.0.113.7"}}));
  EXPECT_EQ(lifecycle.state()->token, std::optional<std::string>("1000"));
  const auto lines = linesContaining("2001:db8::7, 203.0.113.7");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(hasField(lines[0], "KOLVEX_BLOCK_ID", BlockScenario::kId));
}

TEST_F(BlockLifecycleAddressDriftTest, AnswersWithNothingNewChangeNothing) {
  lifecycle.addDriftedAddresses(BlockScenario::kId, {{"93.184.216.34"}, {"2606:2800:220:1::1"}});
  lifecycle.addDriftedAddresses(BlockScenario::kId, {{}, {}});
  lifecycle.addDriftedAddresses(BlockScenario::kId, {});
  EXPECT_TRUE(fake.tools->runs().empty());
  EXPECT_EQ(lifecycle.state()->addresses, kStartAddresses);
  EXPECT_TRUE(fake.log->entries().empty());
}

TEST_F(BlockLifecycleAddressDriftTest, NothingForAnotherBlockOrOnceTheDeadlineHasPassed) {
  lifecycle.addDriftedAddresses("00000000-0000-0000-0000-000000000000", {{"203.0.113.7"}, {}});
  fake.advance(kBlockSeconds);
  lifecycle.addDriftedAddresses(BlockScenario::kId, {{"203.0.113.7"}, {}});
  EXPECT_TRUE(fake.tools->runs().empty());
  EXPECT_EQ(lifecycle.state()->addresses, kStartAddresses);
  EXPECT_EQ(scenario.storedState()->addresses, kStartAddresses);
}

TEST_F(BlockLifecycleAddressDriftTest, AFailedReloadChangesNothingAndTheNextRoundTriesAgain) {
  fake.tools->failRun(fake.paths.pfctl, kLoadAnchor);
  lifecycle.addDriftedAddresses(BlockScenario::kId, {{"203.0.113.7"}, {}});
  EXPECT_EQ(lifecycle.state()->addresses, kStartAddresses);
  EXPECT_EQ(scenario.storedState()->addresses, kStartAddresses);
  EXPECT_EQ(pfctlRuns(), std::vector<std::vector<std::string>>{kLoadAnchor});
  EXPECT_EQ(linesContaining("couldn't be blocked").size(), 1u);

  fake.tools->answer(fake.paths.pfctl, kLoadAnchor, "");
  lifecycle.addDriftedAddresses(BlockScenario::kId, {{"203.0.113.7"}, {}});
  EXPECT_EQ(scenario.storedState()->addresses,
            (Addresses{"203.0.113.7", "2606:2800:220:1::1", "93.184.216.34"}));
}

TEST_F(BlockLifecycleAddressDriftTest, AFailedSaveKeepsTheGrownListInForce) {
  fake.files->failOn(test::FaultyFileSystem::Operation::replaceAtomically, fake.stateFile());
  lifecycle.addDriftedAddresses(BlockScenario::kId, {{"203.0.113.7"}, {}});
  const Addresses grown{"203.0.113.7", "2606:2800:220:1::1", "93.184.216.34"};
  EXPECT_EQ(lifecycle.state()->addresses, grown);
  EXPECT_EQ(anchorLoads().size(), 1u);
  EXPECT_TRUE(fake.tools->ran(fake.paths.pfctl, {"-k", "0.0.0.0/0", "-k", "203.0.113.7"}));
  EXPECT_EQ(linesContaining("couldn't be stored").size(), 1u);

  // The next save writes the whole grown list.
  fake.files->heal(test::FaultyFileSystem::Operation::replaceAtomically, fake.stateFile());
  lifecycle.addDriftedAddresses(BlockScenario::kId, {{"203.0.113.8"}, {}});
  EXPECT_EQ(scenario.storedState()->addresses,
            (Addresses{"203.0.113.7", "203.0.113.8", "2606:2800:220:1::1", "93.184.216.34"}));
}

// 70 addresses of 198.18.0.0/15 from `first` on.
Addresses seventyFrom(int first) {
  Addresses addresses;
  for (int i = first; i < first + 70; ++i)
    addresses.push_back("198.18." + std::to_string(i / 256) + "." + std::to_string(i % 256));
  return addresses;
}

TEST_F(BlockLifecycleAddressDriftTest, TheWebsiteCapIsLoggedOnceWithTheBlocksFields) {
  lifecycle.addDriftedAddresses(BlockScenario::kId, {seventyFrom(0), {}});
  lifecycle.addDriftedAddresses(BlockScenario::kId, {{}, seventyFrom(100)});
  EXPECT_EQ(lifecycle.state()->addresses.size(), kStartAddresses.size() + 64);
  const auto capped = linesContaining("has given 64 new addresses");
  ASSERT_EQ(capped.size(), 1u);
  EXPECT_EQ(capped[0].severity, platform::Severity::warning);
  EXPECT_TRUE(hasField(capped[0], "KOLVEX_WEBSITE", "example.com"));
  EXPECT_TRUE(hasField(capped[0], "KOLVEX_BLOCK_ID", BlockScenario::kId));
  EXPECT_TRUE(hasField(capped[0], "KOLVEX_BLOCK_OWNER_UID", "501"));
  EXPECT_EQ(anchorLoads().size(), 1u);
}

TEST_F(BlockLifecycleAddressDriftTest, RecoveryAppliesTheGrownList) {
  lifecycle.addDriftedAddresses(BlockScenario::kId, {{"203.0.113.7"}, {}});
  fake.tools->clearRuns();
  BlockLifecycle restarted{fake.platform()};
  restarted.recoverBlock();
  EXPECT_EQ(anchorLoads(), std::vector<std::string>{"block return out quick to 203.0.113.7\n"
                                                    "block return out quick to 2606:2800:220:1::1\n"
                                                    "block return out quick to 93.184.216.34\n"});
}

}  // namespace
}  // namespace kolvex
