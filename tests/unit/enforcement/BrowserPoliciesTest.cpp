#include "enforcement/BrowserPolicies.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <fstream>

#include <functional>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "enforcement/BrowserPolicyRecord.hpp"
#include "enforcement/BrowserPolicyText.hpp"
#include "support/BrowserFixture.hpp"
#include "support/TestPlatform.hpp"

namespace kolvex {
namespace {

namespace fs = std::filesystem;
using test::BrowserFixture;
using test::readFile;
using test::TestPlatform;
using test::writeFile;

const std::vector<std::string> kDomains = {"example.com", "example.org"};

nlohmann::json firefoxPolicies(const BrowserFixture& browsers) {
  return nlohmann::json::parse(readFile(browsers.firefoxFile()))["policies"];
}

// Checks, at every policy write, that the record already names the file being written: a crash
// right after the write must find it recorded. Writes of the record itself pass through.
class RecordFirst final : public platform::ProtectedFiles {
 public:
  RecordFirst(std::shared_ptr<platform::ProtectedFiles> real, fs::path record)
      : real_(std::move(real)), record_(std::move(record)) {}

  Result<std::optional<platform::FoundFile>> read(const fs::path& file,
                                                  std::size_t limit) override {
    return real_->read(file, limit);
  }
  Result<void> write(const fs::path& file, std::string_view bytes, std::uint32_t mode,
                     std::uint32_t owner, std::uint32_t group) override {
    if (file == record_) return real_->write(file, bytes, mode, owner, group);
    ++writes;
    auto record = decodeBrowserPolicyRecord(fs::exists(record_) ? readFile(record_) : "");
    bool named = false;
    if (record)
      for (const auto& written : record->files) named = named || written.file == file;
    if (!named) ++unrecordedWrites;
    if (failWrites) return fail(Error{"POSIX", 5, "injected write failure"});
    return real_->write(file, bytes, mode, owner, group);
  }
  Result<void> remove(const fs::path& file) override { return real_->remove(file); }
  Result<std::vector<fs::path>> missingDirectories(const fs::path& directory) override {
    return real_->missingDirectories(directory);
  }
  Result<void> createDirectory(const fs::path& directory, std::uint32_t mode) override {
    return real_->createDirectory(directory, mode);
  }
  Result<void> removeEmptyDirectory(const fs::path& directory) override {
    return real_->removeEmptyDirectory(directory);
  }

  int writes = 0;
  int unrecordedWrites = 0;
  bool failWrites = false;

 private:
  std::shared_ptr<platform::ProtectedFiles> real_;
  fs::path record_;
};

class BrowserPoliciesTest : public testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "policy files are root's";
    browsers.makeStateDirectory();
  }
  Result<void> apply() { return applyBrowserPolicies(fake.platform(), kDomains); }
  Result<void> release() { return releaseBrowserPolicies(fake.platform()); }

  TestPlatform fake;
  BrowserFixture browsers{fake};
};

TEST_F(BrowserPoliciesTest, WritesForInstalledBrowsersOnlyAndReleaseLeavesNothing) {
  ASSERT_TRUE(apply());

  const auto chromium = BrowserFixture::status(browsers.chromiumFile());
  ASSERT_TRUE(chromium);
  EXPECT_EQ(chromium->st_mode & 07777, 0644u);
  EXPECT_EQ(chromium->st_uid, 0u);
  EXPECT_EQ(readFile(browsers.chromiumFile()), chromiumPolicyText(kDomains));
  EXPECT_FALSE(BrowserFixture::exists(browsers.chromeFolder().parent_path()))
      << "Chrome is not installed";
  EXPECT_EQ(BrowserFixture::status(browsers.chromiumFolder())->st_mode & 07777, 0755u);
  EXPECT_EQ(BrowserFixture::status(browsers.recordFile())->st_mode & 07777, 0600u);
  EXPECT_TRUE(browserPoliciesIntact(fake.platform()));
  const auto esr = BrowserFixture::status(browsers.firefoxEsrFile());
  ASSERT_TRUE(esr);
  EXPECT_EQ(esr->st_mode & 07777, 0644u);
  EXPECT_EQ(esr->st_uid, 0u);
  EXPECT_EQ(readFile(browsers.firefoxEsrFile()), firefoxEsrPreferenceText());
  EXPECT_EQ(BrowserFixture::status(browsers.firefoxEsrFolder())->st_mode & 07777, 0755u);
  EXPECT_EQ(recordedBrowserPolicyFiles(fake.platform()),
            (std::vector<fs::path>{browsers.chromiumFile(), browsers.firefoxFile(),
                                   browsers.firefoxEsrFile()}));

  ASSERT_TRUE(release());
  EXPECT_TRUE(recordedBrowserPolicyFiles(fake.platform()).empty());
  EXPECT_FALSE(BrowserFixture::exists(browsers.chromiumFile()));
  EXPECT_FALSE(BrowserFixture::exists(fake.temp / "etc/chromium")) << "the folders it made";
  EXPECT_FALSE(BrowserFixture::exists(browsers.firefoxFile()));
  EXPECT_FALSE(BrowserFixture::exists(fake.temp / "etc/firefox"));
  EXPECT_FALSE(BrowserFixture::exists(browsers.firefoxEsrFolder()));
  EXPECT_FALSE(BrowserFixture::exists(browsers.recordFile()));
  EXPECT_TRUE(fs::exists(fake.temp / "etc")) << "a folder it did not make stays";
}

TEST_F(BrowserPoliciesTest, FoldersOfTheAdministratorStayAndSoDoTheirOtherFiles) {
  writeFile(browsers.chromiumFolder() / "admin.json", "{\"HomepageLocation\": \"x\"}");
  ASSERT_TRUE(apply());
  ASSERT_TRUE(release());
  EXPECT_EQ(readFile(browsers.chromiumFolder() / "admin.json"), "{\"HomepageLocation\": \"x\"}");
  EXPECT_FALSE(BrowserFixture::exists(browsers.chromiumFile()));
}

TEST_F(BrowserPoliciesTest, TheRecordIsWrittenBeforeEveryPolicyFile) {
  auto recordFirst =
      std::make_shared<RecordFirst>(platform::makeLinuxProtectedFiles(), browsers.recordFile());
  fake.protectedFiles = recordFirst;
  ASSERT_TRUE(apply());
  EXPECT_EQ(recordFirst->writes, 3);
  EXPECT_EQ(recordFirst->unrecordedWrites, 0);
}

TEST_F(BrowserPoliciesTest, AFailedWriteLeavesARecordThatReleaseUndoes) {
  const std::string admin = "{\"policies\": {\"DisableTelemetry\": true}}\n";
  browsers.administratorFirefox(admin);
  auto recordFirst =
      std::make_shared<RecordFirst>(platform::makeLinuxProtectedFiles(), browsers.recordFile());
  recordFirst->failWrites = true;
  fake.protectedFiles = recordFirst;
  EXPECT_FALSE(apply());
  recordFirst->failWrites = false;
  ASSERT_TRUE(release());
  EXPECT_EQ(readFile(browsers.firefoxFile()), admin);
  EXPECT_FALSE(BrowserFixture::exists(fake.temp / "etc/chromium"));
  EXPECT_FALSE(BrowserFixture::exists(browsers.firefoxEsrFolder()));
  EXPECT_FALSE(BrowserFixture::exists(browsers.recordFile()));
}

// ---- Firefox ESR's preference folder: a file of the service's own ----

struct LeftAloneCase {
  const char* name;
  std::function<void(const BrowserFixture&)> arrange;
  friend void PrintTo(const LeftAloneCase& c, std::ostream* out) { *out << c.name; }
};

// Debian's package makes the folder with a preference file of its own, which stays; a Firefox
// ESR known by its folder alone is covered too.
TEST_F(BrowserPoliciesTest, FirefoxEsrsFolderOfThePackageKeepsItsOwnFile) {
  fs::remove(fake.temp / "usr/lib/firefox-esr/firefox-esr");
  fake.paths.firefoxEsrPreferences.installedWhen.push_back(browsers.firefoxEsrFolder());
  writeFile(browsers.firefoxEsrFolder() / "firefox-esr.js", "pref(\"a\", 1);\n");
  ASSERT_TRUE(apply());
  EXPECT_EQ(readFile(browsers.firefoxEsrFile()), firefoxEsrPreferenceText());
  EXPECT_FALSE(BrowserFixture::exists(browsers.firefoxFile())) << "Firefox is not installed";
  ASSERT_TRUE(release());
  EXPECT_FALSE(BrowserFixture::exists(browsers.firefoxEsrFile()));
  EXPECT_EQ(readFile(browsers.firefoxEsrFolder() / "firefox-esr.js"), "pref(\"a\", 1);\n");
}

class FirefoxEsrLeftAlone : public BrowserPoliciesTest,
                            public testing::WithParamInterface<LeftAloneCase> {};

// Firefox ESR reads every file of its folder: one that others can write, or reached through a
// link, is never written into.
TEST_P(FirefoxEsrLeftAlone, WhenItsFolderIsNotRootsAlone) {
  fs::create_directories(fake.temp / "elsewhere");
  GetParam().arrange(browsers);
  ASSERT_TRUE(apply());
  EXPECT_FALSE(BrowserFixture::exists(browsers.firefoxEsrFile()));
  EXPECT_TRUE(fs::is_empty(fake.temp / "elsewhere"));
  EXPECT_TRUE(fs::exists(browsers.chromiumFile())) << "the other browsers are still covered";
  EXPECT_EQ(recordedBrowserPolicyFiles(fake.platform()),
            (std::vector<fs::path>{browsers.chromiumFile(), browsers.firefoxFile()}));
  ASSERT_TRUE(release());
  EXPECT_TRUE(BrowserFixture::exists(browsers.firefoxEsrFolder()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FirefoxEsrLeftAlone,
    testing::Values(LeftAloneCase{"othersCanWrite",
                                  [](const BrowserFixture& b) {
                                    fs::create_directories(b.firefoxEsrFolder());
                                    ::chmod(b.firefoxEsrFolder().c_str(), 0777);
                                  }},
                    LeftAloneCase{"anotherUsers",
                                  [](const BrowserFixture& b) {
                                    fs::create_directories(b.firefoxEsrFolder());
                                    ASSERT_EQ(::chown(b.firefoxEsrFolder().c_str(), 1000, 0), 0);
                                  }},
                    LeftAloneCase{"groupCanWrite",
                                  [](const BrowserFixture& b) {
                                    fs::create_directories(b.firefoxEsrFolder());
                                    ::chmod(b.firefoxEsrFolder().c_str(), 0775);
                                  }},
                    LeftAloneCase{"link",
                                  [](const BrowserFixture& b) {
                                    fs::create_directory_symlink(b.fake.temp / "elsewhere",
                                                                 b.firefoxEsrFolder());
                                  }}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Firefox's one file: the administrator's, merged and put back ----

struct AdministratorCase {
  const char* name;
  std::string bytes;
  bool kept;  // the administrator's policies are part of the merged file
  friend void PrintTo(const AdministratorCase& c, std::ostream* out) { *out << c.name; }
};

class FirefoxAdministratorFile : public BrowserPoliciesTest,
                                 public testing::WithParamInterface<AdministratorCase> {};

TEST_P(FirefoxAdministratorFile, IsMergedWhileBlockedAndPutBackByteForByte) {
  const auto& c = GetParam();
  browsers.administratorFirefox(c.bytes, 0640, 5);
  ASSERT_TRUE(apply());

  const auto policies = firefoxPolicies(browsers);
  EXPECT_EQ(policies["DNSOverHTTPS"], (nlohmann::json{{"Enabled", false}, {"Locked", true}}));
  const nlohmann::json lockedOff = {{"Value", false}, {"Status", "locked"}};
  EXPECT_EQ(policies["Preferences"]["network.dns.echconfig.enabled"], lockedOff);
  EXPECT_EQ(policies["Preferences"]["network.dns.http3_echconfig.enabled"], lockedOff);
  EXPECT_EQ(policies.contains("DisableTelemetry"), c.kept);
  const auto merged = BrowserFixture::status(browsers.firefoxFile());
  EXPECT_EQ(merged->st_mode & 07777, 0644u) << "every user's Firefox reads it";
  EXPECT_EQ(merged->st_gid, 0u);

  ASSERT_TRUE(release());
  EXPECT_EQ(readFile(browsers.firefoxFile()), c.bytes);
  const auto restored = BrowserFixture::status(browsers.firefoxFile());
  EXPECT_EQ(restored->st_mode & 07777, 0640u);
  EXPECT_EQ(restored->st_gid, 5u);
  EXPECT_TRUE(fs::is_directory(browsers.firefoxFile().parent_path()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FirefoxAdministratorFile,
    testing::Values(
        AdministratorCase{"policies", "{\n  \"policies\": {\"DisableTelemetry\": true}\n}\n", true},
        AdministratorCase{"ownFilterAndDoh",
                          "{\"policies\": {\"DisableTelemetry\": true, \"DNSOverHTTPS\": "
                          "{\"Enabled\": true, \"ProviderURL\": \"https://doh.test/q\"}, "
                          "\"WebsiteFilter\": {\"Block\": [\"*://*.news.test/*\"]}}}",
                          true},
        AdministratorCase{"notJson", "{\"policies\": {\"DisableTelemetry\": true,,}", false},
        AdministratorCase{"notText", std::string("\xff\xfe\x00{", 4), false},
        AdministratorCase{"policiesNotAnObject", "{\"policies\": [\"DisableTelemetry\"]}", false}),
    [](const auto& info) { return std::string(info.param.name); });

// The name filter refuses the block's websites; Firefox's own filter is the administrator's
// alone and stays as they wrote it.
TEST_F(BrowserPoliciesTest, TheAdministratorsFilterAndPreferencesStayTheirs) {
  const nlohmann::json filter = {{"Block", {"*://*.news.test/*"}},
                                 {"Exceptions", {"*://docs.news.test/*"}}};
  browsers.administratorFirefox(nlohmann::json{
      {"policies",
       {{"WebsiteFilter", filter},
        {"Preferences",
         {{"browser.startup.page", 3}, {"network.dns.echconfig.enabled", {{"Value", true}}}}}}}}
                                    .dump());
  ASSERT_TRUE(apply());
  const auto policies = firefoxPolicies(browsers);
  EXPECT_EQ(policies["WebsiteFilter"], filter);
  EXPECT_EQ(policies["Preferences"]["browser.startup.page"], 3);
  EXPECT_EQ(policies["Preferences"]["network.dns.echconfig.enabled"],
            (nlohmann::json{{"Value", false}, {"Status", "locked"}}));
}

TEST_F(BrowserPoliciesTest, FirefoxGetsNoWebsiteFilterOfOurs) {
  ASSERT_TRUE(apply());
  EXPECT_FALSE(firefoxPolicies(browsers).contains("WebsiteFilter"));
}

class FirefoxLeftAlone : public BrowserPoliciesTest,
                         public testing::WithParamInterface<LeftAloneCase> {};

// What is at Firefox's place is neither followed nor replaced, and stays as it was at the end.
TEST_P(FirefoxLeftAlone, WhenItsFileIsNotOneToRewrite) {
  writeFile(fake.temp / "elsewhere.json", "{}");
  GetParam().arrange(browsers);
  const auto before = BrowserFixture::status(browsers.firefoxFile());
  ASSERT_TRUE(apply());
  EXPECT_TRUE(fs::exists(browsers.chromiumFile())) << "the other browsers are still covered";
  const auto during = BrowserFixture::status(browsers.firefoxFile());
  ASSERT_TRUE(before && during);
  EXPECT_EQ(during->st_ino, before->st_ino);
  EXPECT_EQ(readFile(fake.temp / "elsewhere.json"), "{}");
  ASSERT_TRUE(release());
  EXPECT_EQ(BrowserFixture::status(browsers.firefoxFile())->st_ino, before->st_ino);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FirefoxLeftAlone,
    testing::Values(LeftAloneCase{"link",
                                  [](const BrowserFixture& b) {
                                    fs::create_directories(b.firefoxFile().parent_path());
                                    fs::create_symlink(b.fake.temp / "elsewhere.json",
                                                       b.firefoxFile());
                                  }},
                    LeftAloneCase{"fifo",
                                  [](const BrowserFixture& b) {
                                    fs::create_directories(b.firefoxFile().parent_path());
                                    ASSERT_EQ(::mkfifo(b.firefoxFile().c_str(), 0644), 0);
                                  }},
                    LeftAloneCase{"tooLarge",
                                  [](const BrowserFixture& b) {
                                    b.administratorFirefox(std::string(256 * 1024 + 1, ' '));
                                  }},
                    LeftAloneCase{"folderOthersCanWrite",
                                  [](const BrowserFixture& b) {
                                    b.administratorFirefox("{}");
                                    ::chmod(b.firefoxFile().parent_path().c_str(), 0777);
                                  }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BrowserPoliciesTest, ALinkedPolicyFolderIsNeverWrittenThrough) {
  fs::create_directories(fake.temp / "elsewhere");
  fs::create_directories(browsers.chromiumFolder().parent_path());
  fs::create_directory_symlink(fake.temp / "elsewhere", browsers.chromiumFolder());
  ASSERT_TRUE(apply());
  EXPECT_TRUE(fs::is_empty(fake.temp / "elsewhere"));
  EXPECT_TRUE(fs::exists(browsers.firefoxFile()));
}

TEST_F(BrowserPoliciesTest, ALinkPlantedAtThePolicyFileIsReplacedNeverWrittenThrough) {
  writeFile(fake.temp / "victim", "root:x");
  fs::create_directories(browsers.chromiumFolder());
  fs::create_symlink(fake.temp / "victim", browsers.chromiumFile());
  ASSERT_TRUE(apply());
  EXPECT_EQ(readFile(fake.temp / "victim"), "root:x");
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(browsers.chromiumFile())));
  ASSERT_TRUE(release());
  EXPECT_FALSE(BrowserFixture::exists(browsers.chromiumFile()));
  EXPECT_EQ(readFile(fake.temp / "victim"), "root:x");
}

// ---- a later process takes the record over ----

TEST_F(BrowserPoliciesTest, ApplyingAgainKeepsTheFirstOriginalsAndFolders) {
  const std::string admin = "{\"policies\": {\"DisableTelemetry\": true}}";
  browsers.administratorFirefox(admin);
  ASSERT_TRUE(apply());
  // As recovery in a new process does, with the service's own files in place.
  ASSERT_TRUE(apply());
  ASSERT_TRUE(release());
  EXPECT_EQ(readFile(browsers.firefoxFile()), admin);
  EXPECT_FALSE(BrowserFixture::exists(fake.temp / "etc/chromium"));
}

// A running Firefox is told to be restarted by the time of its policy file, so recovery leaves
// a file that holds what it should as it is; one changed meanwhile is written again.
TEST_F(BrowserPoliciesTest, ApplyingAgainRewritesOnlyWhatChanged) {
  ASSERT_TRUE(apply());
  const auto firefox = BrowserFixture::status(browsers.firefoxFile());
  std::ofstream(browsers.chromiumFile(), std::ios::trunc) << "{}";
  const auto changed = BrowserFixture::status(browsers.chromiumFile());
  ASSERT_TRUE(apply());
  const auto firefoxAfter = BrowserFixture::status(browsers.firefoxFile());
  EXPECT_EQ(firefoxAfter->st_ino, firefox->st_ino);
  EXPECT_EQ(firefoxAfter->st_mtim.tv_sec, firefox->st_mtim.tv_sec);
  EXPECT_EQ(firefoxAfter->st_mtim.tv_nsec, firefox->st_mtim.tv_nsec);
  EXPECT_NE(BrowserFixture::status(browsers.chromiumFile())->st_ino, changed->st_ino);
  EXPECT_EQ(readFile(browsers.chromiumFile()).find("{}"), std::string::npos);
}

TEST_F(BrowserPoliciesTest, WhatAnEarlierProcessWroteIsReleasedEvenForABrowserGoneSince) {
  ASSERT_TRUE(apply());
  fs::remove(fake.temp / "usr/bin/chromium");
  ASSERT_TRUE(apply());
  EXPECT_TRUE(fs::exists(browsers.chromiumFile()));
  ASSERT_TRUE(release());
  EXPECT_FALSE(BrowserFixture::exists(fake.temp / "etc/chromium"));
}

TEST_F(BrowserPoliciesTest, AFailedReleaseKeepsTheRecordAndARetryDoesItAll) {
  const std::string admin = "{\"policies\": {}}";
  browsers.administratorFirefox(admin);
  ASSERT_TRUE(apply());
  // A folder that others may write is refused: Chromium's file cannot be removed meanwhile.
  ::chmod(browsers.chromiumFolder().c_str(), 0777);
  EXPECT_FALSE(release());
  EXPECT_TRUE(fs::exists(browsers.recordFile()));
  EXPECT_TRUE(fs::exists(browsers.chromiumFile()));
  ::chmod(browsers.chromiumFolder().c_str(), 0755);
  ASSERT_TRUE(release());
  EXPECT_EQ(readFile(browsers.firefoxFile()), admin);
  EXPECT_FALSE(fs::exists(browsers.recordFile()));
}

TEST_F(BrowserPoliciesTest, ARecordNamingOtherFilesIsRefused) {
  BrowserPolicyRecord record{{{fake.temp / "etc/shadow", "x", std::nullopt}}, {}};
  writeFile(browsers.recordFile(), encodeBrowserPolicyRecord(record));
  writeFile(fake.temp / "etc/shadow", "root:x");
  EXPECT_FALSE(release());
  EXPECT_EQ(readFile(fake.temp / "etc/shadow"), "root:x");
}

TEST_F(BrowserPoliciesTest, NothingInstalledWritesNoRecord) {
  fs::remove(fake.temp / "usr/bin/chromium");
  fs::remove(fake.temp / "usr/lib/firefox-esr/firefox-esr");
  ASSERT_TRUE(apply());
  EXPECT_FALSE(fs::exists(browsers.recordFile()));
  EXPECT_FALSE(fs::exists(fake.temp / "etc/firefox"));
  EXPECT_FALSE(fs::exists(browsers.firefoxEsrFolder()));
}

// ---- the guard's two operations ----

struct DamageCase {
  const char* name;
  std::function<void(const BrowserFixture&)> damage;
  friend void PrintTo(const DamageCase& c, std::ostream* out) { *out << c.name; }
};

class BrowserPolicyRepair : public BrowserPoliciesTest,
                            public testing::WithParamInterface<DamageCase> {};

TEST_P(BrowserPolicyRepair, NoticesTheDamageAndRewritesFromTheRecord) {
  ASSERT_TRUE(apply());
  const std::string firefox = readFile(browsers.firefoxFile());
  GetParam().damage(browsers);
  EXPECT_FALSE(browserPoliciesIntact(fake.platform()));
  ASSERT_TRUE(repairBrowserPolicies(fake.platform()));
  EXPECT_TRUE(browserPoliciesIntact(fake.platform()));
  EXPECT_EQ(readFile(browsers.chromiumFile()), chromiumPolicyText(kDomains));
  EXPECT_EQ(readFile(browsers.firefoxFile()), firefox);
  EXPECT_EQ(readFile(browsers.firefoxEsrFile()), firefoxEsrPreferenceText());
  ASSERT_TRUE(release());
  EXPECT_FALSE(BrowserFixture::exists(fake.temp / "etc/chromium"));
  EXPECT_FALSE(BrowserFixture::exists(fake.temp / "etc/firefox"));
  EXPECT_FALSE(BrowserFixture::exists(browsers.firefoxEsrFolder()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BrowserPolicyRepair,
    testing::Values(
        DamageCase{"chromiumFileRemoved", [](const auto& b) { fs::remove(b.chromiumFile()); }},
        DamageCase{"firefoxRewritten",
                   [](const auto& b) { writeFile(b.firefoxFile(), "{\"policies\": {}}"); }},
        DamageCase{"madeUnreadable",
                   [](const auto& b) { ::chmod(b.chromiumFile().c_str(), 0600); }},
        DamageCase{"firefoxEsrRemoved", [](const auto& b) { fs::remove(b.firefoxEsrFile()); }},
        DamageCase{"firefoxEsrRewritten",
                   [](const auto& b) {
                     writeFile(b.firefoxEsrFile(),
                               "pref(\"security.tls.ech.grease_probability\", 100);\n");
                   }},
        DamageCase{"firefoxEsrFolderRemoved",
                   [](const auto& b) { fs::remove_all(b.firefoxEsrFolder()); }},
        DamageCase{"foldersRemoved",
                   [](const auto& b) { fs::remove_all(b.fake.temp / "etc/chromium"); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BrowserPoliciesTest, AFolderMadeAgainByARepairIsRecordedAndRemovedAtTheEnd) {
  fs::create_directories(browsers.chromiumFolder());  // the administrator's, at the start
  ASSERT_TRUE(apply());
  fs::remove_all(fake.temp / "etc/chromium");
  ASSERT_TRUE(repairBrowserPolicies(fake.platform()));
  ASSERT_TRUE(release());
  EXPECT_FALSE(BrowserFixture::exists(fake.temp / "etc/chromium"));
}

}  // namespace
}  // namespace kolvex
