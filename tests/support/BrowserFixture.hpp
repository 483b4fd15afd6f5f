#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include "enforcement/BrowserPolicies.hpp"
#include "enforcement/BrowserPolicyText.hpp"
#include "support/TestPlatform.hpp"

namespace kolvex::test {

// Browsers in a TestPlatform's temporary tree: Chromium installed (its program is there),
// Google Chrome not, and Firefox ESR installed (its preference folder not made) with the
// administrator's policy file wherever a test puts one.
struct BrowserFixture {
  explicit BrowserFixture(TestPlatform& fake) : fake(fake) {
    writeFile(fake.temp / "usr/bin/chromium", "");
    writeFile(fake.temp / "usr/lib/firefox-esr/firefox-esr", "");
    std::filesystem::create_directories(fake.temp / "etc");
    fake.paths.chromiumPolicies = {
        {"Chromium", chromiumFolder(), {fake.temp / "usr/bin/chromium"}},
        {"Google Chrome", chromeFolder(), {fake.temp / "opt/google/chrome/chrome"}},
    };
    fake.paths.firefoxPolicies = firefoxFile();
    fake.paths.firefoxInstalledWhen = {fake.temp / "usr/lib/firefox-esr/firefox-esr"};
    fake.paths.firefoxEsrPreferences = {
        "Firefox ESR", firefoxEsrFolder(), {fake.temp / "usr/lib/firefox-esr/firefox-esr"}};
  }

  std::filesystem::path chromiumFolder() const {
    return fake.temp / "etc/chromium/policies/managed";
  }
  std::filesystem::path chromeFolder() const {
    return fake.temp / "etc/opt/chrome/policies/managed";
  }
  std::filesystem::path chromiumFile() const { return chromiumFolder() / kChromiumPolicyFileName; }
  std::filesystem::path firefoxFile() const {
    return fake.temp / "etc/firefox/policies/policies.json";
  }
  std::filesystem::path firefoxEsrFolder() const { return fake.temp / "etc/firefox-esr"; }
  std::filesystem::path firefoxEsrFile() const {
    return firefoxEsrFolder() / kFirefoxEsrPreferenceFileName;
  }
  std::filesystem::path recordFile() const { return browserPolicyRecordFile(fake.paths); }

  // The state directory as the store makes it, for tests that write a record without a block.
  void makeStateDirectory() const {
    std::filesystem::create_directories(fake.paths.stateDirectory);
    ::chmod(fake.paths.stateDirectory.c_str(), 0700);
  }
  // The administrator's Firefox file, with its own mode and group.
  void administratorFirefox(const std::string& bytes, mode_t mode = 0644, gid_t group = 0) const {
    writeFile(firefoxFile(), bytes);
    ::chmod(firefoxFile().c_str(), mode);
    if (::chown(firefoxFile().c_str(), 0, group) != 0) throw std::runtime_error("chown");
  }

  static std::optional<struct stat> status(const std::filesystem::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
    return info;
  }
  static bool exists(const std::filesystem::path& path) { return status(path).has_value(); }

  TestPlatform& fake;
};

}  // namespace kolvex::test
