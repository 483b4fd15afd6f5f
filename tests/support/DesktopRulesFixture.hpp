#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include "enforcement/ApplicationRules.hpp"
#include "platform/apps/linux/LinuxDesktopEntryReader.hpp"
#include "platform/linux/LinuxFactories.hpp"
#include "support/ChildProcess.hpp"
#include "support/DesktopFixture.hpp"

namespace kolvex::test {

// The user whose processes a block judges, a moment of its start, and how the owner's
// processes are started.
inline constexpr uid_t kOwner = DesktopFixture::kUser;
inline constexpr double kStart = 800000000.0;
inline const ChildOptions kAsOwner{.realUid = kOwner, .effectiveUid = kOwner};

// The program `pid` runs, as /proc shows it; empty once it is gone or its main thread exited.
inline std::string exeOf(pid_t pid) {
  std::error_code error;
  return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error).string();
}

// Whether `pid` has mapped a file whose path holds `path`.
inline bool maps(pid_t pid, const std::string& path) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/maps");
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  return text.find(path) != std::string::npos;
}

// Waits until `condition` holds, for at most 5 s.
template <class Condition>
bool waitFor(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Waits until `pid` runs a program whose path starts with `prefix`: a child that goes on to
// exec once more after start() returned.
inline bool waitForProgram(pid_t pid, const std::string& prefix) {
  return waitFor([&] { return exeOf(pid).starts_with(prefix); });
}

// Whether process `pid` (not a child of the test) has gone, or is a zombie, within 5 s.
inline bool gone(pid_t pid) {
  return waitFor([pid] {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    return !std::getline(stat, line) || line.find(") Z ") != std::string::npos;
  });
}

// The first child of `pid` once it runs `program`, or 0.
inline pid_t childRunning(pid_t pid, const std::string& program) {
  const std::string children =
      "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children";
  pid_t found = 0;
  waitFor([&] {
    std::ifstream list(children);
    for (pid_t child = 0; list >> child;) {
      if (exeOf(child) == program) {
        found = child;
        break;
      }
    }
    return found != 0;
  });
  return found;
}

// After a scan: a process of the block ends by SIGTERM, any other runs on.
inline void expectClosedOnlyIfBlocked(ChildProcess& child, bool blocked) {
  using namespace std::chrono_literals;
  if (blocked) {
    EXPECT_TRUE(endedBy(child.waitForExit(5s), SIGTERM));
  } else {
    EXPECT_FALSE(child.waitForExit(100ms));
  }
}

// The application rules over the machine's real process table, reading the entries of a
// desktop tree; the processes they judge are the owner's, started by the test.
class DesktopRulesFixture : public ::testing::Test {
 protected:
  DesktopFixture tree;
  std::shared_ptr<platform::ProcessTable> processes = platform::makeLinuxProcessTable();
  std::shared_ptr<platform::BundleReader> bundles = platform::makeLinuxBundleReader();
  std::shared_ptr<platform::DesktopEntryReader> reader =
      platform::makeLinuxDesktopEntryReader(tree.locations());
  std::shared_ptr<platform::ContentDigester> digester = platform::makeLinuxContentDigester();
  ApplicationRules rules{*processes, *bundles, reader.get(), digester.get()};
};

}  // namespace kolvex::test
