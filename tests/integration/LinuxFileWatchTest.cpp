#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>

#include "platform/linux/LinuxFactories.hpp"
#include "support/TestPlatform.hpp"

namespace kolvex {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class RecordingSink final : public platform::FileWatchSink {
 public:
  void changed(const fs::path& path) override {
    std::lock_guard lock(mutex_);
    paths_.insert(path);
    arrived_.notify_all();
  }
  // Whether `path` was reported within `patience`; forgets what was reported.
  bool reported(const fs::path& path, std::chrono::milliseconds patience = 2000ms) {
    std::unique_lock lock(mutex_);
    const bool seen = arrived_.wait_for(lock, patience, [&] { return paths_.contains(path); });
    paths_.clear();
    return seen;
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::set<fs::path> paths_;
};

// The real inotify on a directory of the test's own.
class LinuxFileWatchTest : public testing::Test {
 protected:
  void SetUp() override {
    test::writeFile(hosts, "127.0.0.1 localhost\n");
    ASSERT_NE(watch, nullptr);
    watch->setSink(&sink);
    ASSERT_TRUE(watch->watch(hosts));
  }
  void TearDown() override {
    if (watch) watch->setSink(nullptr);
  }

  test::TempDir temp;
  fs::path hosts = temp / "hosts";
  std::shared_ptr<test::RecordingLog> log = std::make_shared<test::RecordingLog>();
  std::shared_ptr<platform::FileWatch> watch = platform::makeLinuxFileWatch(log);
  RecordingSink sink;
};

TEST_F(LinuxFileWatchTest, ReportsEveryWayTheFileIsReplacedWrittenOrRemoved) {
  test::writeFile(temp / ".new", "10.0.0.1 printer\n");
  fs::rename(temp / ".new", hosts);
  EXPECT_TRUE(sink.reported(hosts)) << "replaced by a rename";
  std::ofstream(hosts, std::ios::app) << "10.0.0.2 scanner\n";
  EXPECT_TRUE(sink.reported(hosts)) << "written in place and closed";
  fs::rename(hosts, temp / "hosts.old");
  EXPECT_TRUE(sink.reported(hosts)) << "renamed away";
  test::writeFile(hosts, "x\n");
  fs::remove(hosts);
  EXPECT_TRUE(sink.reported(hosts)) << "removed";
}

TEST_F(LinuxFileWatchTest, OtherFilesOfTheDirectoryAndUnwatchedPathsStayQuiet) {
  test::writeFile(temp / "resolv.conf", "nameserver 192.0.2.53\n");
  EXPECT_FALSE(sink.reported(temp / "resolv.conf", 200ms));
  watch->unwatch(hosts);
  test::writeFile(hosts, "changed\n");
  EXPECT_FALSE(sink.reported(hosts, 200ms));
  ASSERT_TRUE(watch->watch(hosts));
  test::writeFile(hosts, "changed again\n");
  EXPECT_TRUE(sink.reported(hosts)) << "watched again";
}

TEST_F(LinuxFileWatchTest, AMissingDirectoryCannotBeWatched) {
  EXPECT_FALSE(watch->watch(temp / "absent" / "hosts"));
}

}  // namespace
}  // namespace kolvex
