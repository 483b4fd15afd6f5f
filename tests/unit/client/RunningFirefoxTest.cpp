#include "client/RunningFirefox.hpp"

#include <gtest/gtest.h>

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

TEST(FirefoxRunningFor, CountsOnlyThatUsersFirefox) {
  test::FakeProcessTable processes;
  processes.add(10, {.uid = 1001, .ruid = 1001, .path = "/usr/lib/firefox-esr/firefox-esr"});
  processes.add(11, {.uid = 1000, .ruid = 1000, .path = "/usr/bin/bash"});
  processes.add(12, {.uid = 1000, .ruid = 1000, .path = std::nullopt});
  EXPECT_FALSE(firefoxRunningFor(processes, 1000));
  EXPECT_TRUE(firefoxRunningFor(processes, 1001));
  processes.add(13, {.uid = 1000, .ruid = 1000, .path = "/usr/lib/firefox/firefox"});
  EXPECT_TRUE(firefoxRunningFor(processes, 1000));
}

}  // namespace
}  // namespace kolvex::client
