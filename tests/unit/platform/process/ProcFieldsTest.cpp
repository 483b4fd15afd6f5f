#include "platform/process/linux/ProcFields.hpp"

#include <gtest/gtest.h>
#include <sys/sysmacros.h>

#include <optional>
#include <string>
#include <vector>

namespace kolvex::platform::procfs {
namespace {

// Fields 3 to 21 of a real stat line, then starttime and a few more.
std::string statLine(const std::string& command, const std::string& startTime) {
  return "1234 (" + command + ") S 1 1234 1234 0 -1 4194560 201 0 0 0 3 1 0 0 20 0 1 0 " +
         startTime + " 9437184 1024 18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 1 0 0\n";
}

TEST(ProcFieldsTest, FindsTheStartTimeWhateverTheCommandName) {
  struct Case {
    std::string stat;
    std::optional<std::uint64_t> ticks;
  };
  const std::vector<Case> cases{
      {statLine("sleep", "8812345"), 8812345},
      {statLine("a b c", "77"), 77},
      {statLine("x) S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 (", "42"), 42},
      {statLine(")", "5"), 5},
      {statLine("", "18446744073709551615"), 18446744073709551615ULL},
      {"1234 (cut) S 1 1234 1234 0 -1 4194560 201 0 0", std::nullopt},
      {statLine("sleep", "-1"), std::nullopt},
      {statLine("sleep", "12x"), std::nullopt},
      {"1234 sleep S 1", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stat);
    EXPECT_EQ(parseStartTicks(c.stat), c.ticks);
  }
}

TEST(ProcFieldsTest, ReadsRealThenEffectiveUserFromTheUidLine) {
  struct Case {
    std::string status;
    std::optional<std::uint32_t> real;
    std::optional<std::uint32_t> effective;
  };
  const std::vector<Case> cases{
      {"Name:\tsleep\nUmask:\t0022\nState:\tS "
       "(sleeping)\nUid:\t1000\t0\t0\t0\nGid:\t100\t100\t100\t100\n",
       1000, 0},
      {"Name:\tUid:\t7\t7\nUid:\t65534\t65534\t65534\t65534\n", 65534, 65534},
      {"Name:\tfake\\nUid:\t0\t0\nUid:\t501\t502\t0\t0\n", 501, 502},
      {"Name:\tsleep\nGid:\t0\t0\t0\t0\n", std::nullopt, std::nullopt},
      {"Name:\tsleep\nUid:\t1000\n", std::nullopt, std::nullopt},
      {"Name:\tsleep\nUid:\t99999999999\t1\t1\t1\n", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    const auto uids = parseStatusUids(c.status);
    EXPECT_EQ(uids.has_value(), c.real.has_value());
    if (uids && c.real) {
      EXPECT_EQ(uids->real, *c.real);
      EXPECT_EQ(uids->effective, *c.effective);
    }
  }
}

TEST(ProcFieldsTest, SplitsTicksIntoSecondsAndMicroseconds) {
  struct Case {
    std::uint64_t ticks;
    std::uint64_t perSecond;
    std::uint64_t seconds;
    std::uint64_t microseconds;
  };
  const std::vector<Case> cases{
      {0, 100, 0, 0},        {99, 100, 0, 990000}, {12345, 100, 123, 450000},
      {1001, 1000, 1, 1000}, {7, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ticks);
    const StartTime start = startTimeFromTicks(c.ticks, c.perSecond);
    EXPECT_EQ(start.seconds, c.seconds);
    EXPECT_EQ(start.microseconds, c.microseconds);
  }
}

TEST(ProcFieldsTest, ParentAfterTheCommandName) {
  EXPECT_EQ(parseParentProcessId("42 (a) b) S 17 42 42 0"), 17);
  EXPECT_EQ(parseParentProcessId("42 (game) R 1 42"), 1);
  EXPECT_EQ(parseParentProcessId("42 (game"), std::nullopt);
  EXPECT_EQ(parseParentProcessId("42 (game) S x"), std::nullopt);
}

// A program run through the loader: the program is mapped first, so highest; the loader and
// anything not executable or not a file is passed over.
TEST(ProcFieldsTest, ProgramMappingOfALoaderProcess) {
  const std::string maps =
      "55d0a0000000-55d0a0028000 r-xp 00000000 fe:00 500 /usr/lib/x86_64-linux-gnu/ld.so\n"
      "7f0000000000-7f0000020000 r-xp 00026000 fe:00 332835 /usr/lib/libc.so.6\n"
      "7f0000100000-7f0000105000 r-xp 00002000 fe:01 9001 /home/a/x/game (deleted)\n"
      "7f0000105000-7f0000106000 r--p 00007000 fe:01 9001 /home/a/x/game\n"
      "7f0000200000-7f0000201000 r-xp 00000000 00:00 0 \n"
      "7ffd00000000-7ffd00002000 r-xp 00000000 00:00 0 [vdso]\n"
      "7ffe00000000-7ffe00001000 r-xp 00000000 fe:00 500 /usr/lib/x86_64-linux-gnu/ld.so\n";
  EXPECT_EQ(lastExecutableMapping(maps, ::makedev(0xfe, 0), 500), "7f0000100000-7f0000105000");
  EXPECT_EQ(lastExecutableMapping(maps, ::makedev(0xfe, 1), 9001), "7ffe00000000-7ffe00001000");
  EXPECT_EQ(lastExecutableMapping("", 0, 0), std::nullopt);
}

TEST(ProcFieldsTest, SnapOfAnAppArmorLabel) {
  EXPECT_EQ(snapOfLabel("snap.spotify.spotify (enforce)\n"), "spotify");
  EXPECT_EQ(snapOfLabel("snap.firefox.hook.configure (complain)"), "firefox");
  EXPECT_EQ(snapOfLabel("unconfined\n"), std::nullopt);
  EXPECT_EQ(snapOfLabel("snap..x"), std::nullopt);
  EXPECT_EQ(snapOfLabel("snapd (enforce)"), std::nullopt);
}

}  // namespace
}  // namespace kolvex::platform::procfs
