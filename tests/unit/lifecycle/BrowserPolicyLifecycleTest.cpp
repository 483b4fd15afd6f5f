#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "enforcement/BrowserPolicies.hpp"
#include "enforcement/BrowserPolicyText.hpp"
#include "lifecycle/BlockLifecycle.hpp"
#include "support/BlockScenario.hpp"
#include "support/BlockScenarioTest.hpp"
#include "support/BrowserFixture.hpp"

namespace kolvex {
namespace {

namespace fs = std::filesystem;
using test::BlockScenario;
using test::BrowserFixture;
using test::readFile;
using test::TestPlatform;

const std::string kAdministrator = "{\"policies\": {\"DisableTelemetry\": true}}\n";

// The browser policies go with the network part of a block: written by the start and by
// recovery, removed or put back by the end, the roll-back and a recovery after a crash.
class BrowserPolicyLifecycle : public test::BlockScenarioTest {
 protected:
  void SetUp() override {
    BlockScenarioTest::SetUp();
    if (IsSkipped()) return;
    browsers.administratorFirefox(kAdministrator, 0640);
  }

  BlockReply start(BlockLifecycle& lifecycle, double secondsAhead = 3600) {
    const auto payload = encodeCommitment(scenario.commitment({"example.com"}, {}, secondsAhead));
    return lifecycle.startBlock(payload, payload.size(), BlockScenario::kOwner);
  }
  bool policiesInForce() const {
    return fs::exists(browsers.chromiumFile()) &&
           readFile(browsers.firefoxEsrFile()) == firefoxEsrPreferenceText() &&
           readFile(browsers.firefoxFile()).find("network.dns.echconfig.enabled") !=
               std::string::npos;
  }
  void expectNothingLeft() const {
    EXPECT_FALSE(fs::exists(fake.temp / "etc/chromium"));
    EXPECT_FALSE(fs::exists(browsers.firefoxEsrFolder()));
    EXPECT_EQ(readFile(browsers.firefoxFile()), kAdministrator);
    EXPECT_EQ(BrowserFixture::status(browsers.firefoxFile())->st_mode & 07777, 0640u);
    EXPECT_FALSE(fs::exists(browsers.recordFile()));
    EXPECT_EQ(fake.hostsText(), TestPlatform::kHostsText);
  }

  BrowserFixture browsers{fake};
};

TEST_F(BrowserPolicyLifecycle, TheStartWritesThemAndTheEndPutsEverythingBack) {
  BlockLifecycle lifecycle(fake.platform());
  const auto reply = start(lifecycle, 60);
  ASSERT_FALSE(reply.message) << *reply.message;
  EXPECT_TRUE(policiesInForce());
  EXPECT_NE(fake.hostsText().find("0.0.0.0 use-application-dns.net\n"), std::string::npos)
      << fake.hostsText();
  EXPECT_NE(readFile(browsers.firefoxFile()).find("DisableTelemetry"), std::string::npos);

  fake.advance(60);
  lifecycle.maintenanceTick();
  EXPECT_FALSE(lifecycle.state());
  expectNothingLeft();
}

TEST_F(BrowserPolicyLifecycle, TheGuardPutsThemBackAndTheEndRemovesWhatItMadeAgain) {
  BlockLifecycle lifecycle(fake.platform());
  ASSERT_FALSE(start(lifecycle, 60).message);
  fs::remove_all(browsers.firefoxEsrFolder());
  test::writeFile(browsers.chromiumFile(), "{}");
  fake.advance(1);
  lifecycle.maintenanceTick();
  EXPECT_TRUE(policiesInForce());
  EXPECT_TRUE(browserPoliciesIntact(fake.platform()));

  fake.advance(59);
  lifecycle.maintenanceTick();
  EXPECT_FALSE(lifecycle.state());
  expectNothingLeft();
}

TEST_F(BrowserPolicyLifecycle, AFailedStartIsRolledBackWithThem) {
  fake.tools->failRun(fake.paths.pfctl, {"-E"});
  BlockLifecycle lifecycle(fake.platform());
  const auto reply = start(lifecycle);
  ASSERT_TRUE(reply.message);
  EXPECT_FALSE(lifecycle.state());
  EXPECT_FALSE(lifecycle.recoveryError());
  expectNothingLeft();
}

TEST_F(BrowserPolicyLifecycle, AFailingReleaseKeepsTheBlockForTheRetry) {
  BlockLifecycle lifecycle(fake.platform());
  ASSERT_FALSE(start(lifecycle, 60).message);
  // Others may write Chromium's folder: its file is not removed through it meanwhile.
  ::chmod(browsers.chromiumFolder().c_str(), 0777);
  fake.advance(60);
  lifecycle.maintenanceTick();
  EXPECT_TRUE(lifecycle.state());
  EXPECT_TRUE(lifecycle.recoveryError());
  ::chmod(browsers.chromiumFolder().c_str(), 0755);
  lifecycle.maintenanceTick();
  EXPECT_FALSE(lifecycle.state());
  expectNothingLeft();
}

TEST_F(BrowserPolicyLifecycle, RecoveryAfterACrashKeepsThemAndTheEndRestoresTheAdministrators) {
  {
    BlockLifecycle crashed(fake.platform());
    ASSERT_FALSE(start(crashed, 60).message);
  }  // gone without a clean-up, as after SIGKILL
  test::writeFile(fake.hostsFile(), TestPlatform::kHostsText);  // rewritten by someone meanwhile
  BlockLifecycle next(fake.platform());
  next.recoverBlock();
  EXPECT_FALSE(next.recoveryError());
  EXPECT_TRUE(policiesInForce());
  EXPECT_TRUE(browserPoliciesIntact(fake.platform()));
  EXPECT_NE(fake.hostsText().find(":: www.use-application-dns.net\n"), std::string::npos)
      << "recovery writes the start's section";

  fake.advance(60);
  next.maintenanceTick();
  expectNothingLeft();
}

TEST_F(BrowserPolicyLifecycle, RecoveryOfAnExpiredBlockRestoresTheAdministrators) {
  {
    BlockLifecycle crashed(fake.platform());
    ASSERT_FALSE(start(crashed, 60).message);
  }
  fake.advance(120);
  BlockLifecycle next(fake.platform());
  next.recoverBlock();
  EXPECT_FALSE(next.state());
  expectNothingLeft();
}

// A crash between the record and the first save of a block cannot happen in this order, but a
// record without a block must not outlive the next start of the service either.
TEST_F(BrowserPolicyLifecycle, ARecordWithoutABlockIsReleasedAtServiceStart) {
  browsers.makeStateDirectory();
  ASSERT_TRUE(applyBrowserPolicies(fake.platform(), {"example.com"}));
  BlockLifecycle next(fake.platform());
  next.recoverBlock();
  EXPECT_FALSE(next.recoveryError());
  expectNothingLeft();
}

}  // namespace
}  // namespace kolvex
