#include "client/RunningFirefox.hpp"

#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/FakeProcessTable.hpp"

namespace kolvex::client {
namespace {

TEST(IsFirefoxProgram, KnowsFirefoxByItsProgramFile) {
  struct Case {
    const char* path;
    bool firefox;
  };
  for (const auto& c : std::vector<Case>{
           {"/usr/lib/firefox-esr/firefox-esr", true},
           {"/usr/lib/firefox/firefox", true},
           {"/snap/firefox/4793/usr/lib/firefox/firefox", true},
           {"/opt/firefox/firefox-bin", true},
           {"/usr/lib/firefox-esr/firefox-esr (deleted)", true},
           {"/usr/bin/firefox-wrapper", false},
           {"/usr/lib/chromium/chromium", false},
           {"/home/user/firefox/run.sh", false},
       })
    EXPECT_EQ(isFirefoxProgram(c.path), c.firefox) << c.path;
}

TEST(FirefoxStartedBefore, CountsOnlyThatUsersFirefoxStartedBeforeTheInstant) {
  test::FakeProcessTable processes;
  processes.add(
      10, {.uid = 1001, .ruid = 1001, .seconds = 50, .path = "/usr/lib/firefox-esr/firefox-esr"});
  processes.add(11, {.uid = 1000, .ruid = 1000, .seconds = 50, .path = "/usr/bin/bash"});
  processes.add(12, {.uid = 1000, .ruid = 1000, .seconds = 50, .path = std::nullopt});
  processes.add(13,
                {.uid = 1000, .ruid = 1000, .seconds = 200, .path = "/usr/lib/firefox/firefox"});
  EXPECT_FALSE(firefoxStartedBefore(processes, 1000, 100));
  EXPECT_TRUE(firefoxStartedBefore(processes, 1001, 100));
  EXPECT_TRUE(firefoxStartedBefore(processes, 1000, 200.5));
  processes.add(14, {.uid = 1000,
                     .ruid = 1000,
                     .seconds = 99,
                     .microseconds = 999999,
                     .path = "/usr/lib/firefox-esr/firefox-esr"});
  EXPECT_TRUE(firefoxStartedBefore(processes, 1000, 100));
}

double secondsSinceBootNow() {
  timespec boot{};
  ::clock_gettime(CLOCK_BOOTTIME, &boot);
  return static_cast<double>(boot.tv_sec) + static_cast<double>(boot.tv_nsec) / 1e9;
}

// The policy file's time, on the clock of process starts: a Firefox that started before it was
// written misses the policies, one started after it has them; without a file, none misses them.
TEST(FirefoxMissesPolicies, ComparesFirefoxsStartWithThePolicyFilesWrite) {
  const auto folder =
      std::filesystem::temp_directory_path() / ("kolvex-firefox-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const auto file = folder / "policies.json";
  EXPECT_FALSE(writtenSinceBoot(file));
  std::ofstream(file) << "{}";
  const auto written = writtenSinceBoot(file);
  ASSERT_TRUE(written);
  EXPECT_NEAR(*written, secondsSinceBootNow(), 5);

  test::FakeProcessTable processes;
  const auto at = static_cast<std::uint64_t>(*written);
  processes.add(
      10,
      {.uid = 1000, .ruid = 1000, .seconds = at + 60, .path = "/usr/lib/firefox-esr/firefox-esr"});
  EXPECT_FALSE(firefoxMissesPolicies(processes, 1000, file));
  processes.add(
      11,
      {.uid = 1000, .ruid = 1000, .seconds = at - 60, .path = "/usr/lib/firefox-esr/firefox-esr"});
  EXPECT_TRUE(firefoxMissesPolicies(processes, 1000, file));
  EXPECT_FALSE(firefoxMissesPolicies(processes, 1000, folder / "absent.json"));
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace kolvex::client
