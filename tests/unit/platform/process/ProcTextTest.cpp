#include "platform/process/linux/ProcText.hpp"

#include <gtest/gtest.h>
#include <sys/sysmacros.h>

#include <optional>
#include <string>
#include <vector>

namespace kolvex::platform::proctext {
namespace {

// Fields 3 to 21 of a real stat line, then starttime and a few more.
std::string statLine(const std::string& command, const std::string& startTime) {
  return "1234 (" + command + ") S 1 1234 1234 0 -1 4194560 201 0 0 0 3 1 0 0 20 0 1 0 " +
         startTime + " 9437184 1024 18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 1 0 0\n";
}

TEST(ProcTextTest, FindsTheStartTimeWhateverTheCommandName) {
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

TEST(ProcTextTest, ReadsRealThenEffectiveUserFromTheUidLine) {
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

TEST(ProcTextTest, SplitsTicksIntoSecondsAndMicroseconds) {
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

TEST(ProcTextTest, ParentAfterTheCommandName) {
  EXPECT_EQ(parseParentProcessId("42 (a) b) S 17 42 42 0"), 17);
  EXPECT_EQ(parseParentProcessId("42 (game) R 1 42"), 1);
  EXPECT_EQ(parseParentProcessId("42 (game"), std::nullopt);
  EXPECT_EQ(parseParentProcessId("42 (game) S x"), std::nullopt);
}

// A program run through the loader: the program is mapped first, so highest; the loader and
// anything not executable or not a file is passed over.
TEST(ProcTextTest, ProgramMappingOfALoaderProcess) {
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

// The loader's program is the mapping of the file its command line names, wherever the
// libraries lie; map_files names a mapping without the zeros maps pads it with.
TEST(ProcTextTest, MappingOfANamedFile) {
  const std::string maps =
      "00400000-00401000 r--p 00000000 fe:00 700 /opt/game/game\n"
      "00401000-00405000 r-xp 00001000 fe:00 700 /opt/game/game\n"
      "7f0000001000-7f0000002000 r-xp 00001000 fe:00 500 /usr/lib/ld-linux.so\n"
      "7f0000100000-7f0000105000 r-xp 00026000 fe:00 9001 /usr/lib/libc.so.6\n";
  struct Case {
    std::uint64_t device;
    std::uint64_t inode;
    std::optional<std::string_view> range;
  };
  for (const Case& c :
       {Case{::makedev(0xfe, 0), 700, "00401000-00405000"},
        Case{::makedev(0xfe, 0), 9001, "7f0000100000-7f0000105000"},
        Case{::makedev(0xfe, 1), 700, std::nullopt}, Case{::makedev(0xfe, 0), 701, std::nullopt}}) {
    SCOPED_TRACE(c.inode);
    EXPECT_EQ(executableMappingOf(maps, c.device, c.inode), c.range);
  }
  EXPECT_EQ(executableMappings(maps, ::makedev(0xfe, 0), 500),
            (std::vector<std::string_view>{"00401000-00405000", "7f0000100000-7f0000105000"}));
  struct Name {
    std::string_view range;
    std::optional<std::string> name;
  };
  for (const Name& c :
       {Name{"00401000-00405000", "401000-405000"},
        Name{"7f0000100000-7f0000105000", "7f0000100000-7f0000105000"},
        Name{"00000000-00001000", "0-1000"}, Name{"0040x000-00405000", std::nullopt},
        Name{"00401000", std::nullopt}, Name{"", std::nullopt}}) {
    SCOPED_TRACE(c.range);
    EXPECT_EQ(mapFilesName(c.range), c.name);
  }
}

TEST(ProcTextTest, MounterOfAFuseMount) {
  const std::string mountinfo =
      "22 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw\n"
      "467 445 0:75 / /tmp/fz/mnt rw,nosuid,nodev,relatime - fuse /tmp/fz/src "
      "rw,user_id=65534,group_id=65534,default_permissions\n"
      "468 445 0:76 / /run/user/1000/doc rw,nosuid shared:9 - fuse.portal portal "
      "rw,user_id=1000,group_id=1000\n"
      "469 445 0:77 / /x rw - fuse.sshfs a:b rw,group_id=1000,user_id=1001x\n"
      "470 445 0:78 / /y rw - tmpfs user_id=1000 rw,user_id=1000\n"
      "471 445 0:79 / /z rw - fuse.bindfs src rw,group_id=1000\n";
  struct Case {
    std::uint64_t mountId;
    std::optional<std::uint32_t> mounter;
  };
  for (const Case& c : {Case{467, 65534}, Case{468, 1000}, Case{469, std::nullopt},
                        Case{470, std::nullopt}, Case{471, std::nullopt}, Case{22, std::nullopt},
                        Case{46, std::nullopt}, Case{999, std::nullopt}}) {
    SCOPED_TRACE(c.mountId);
    EXPECT_EQ(fuseMounterOf(mountinfo, c.mountId), c.mounter);
  }
}

// A script given as one of the process's own descriptors is read there, never through the
// service's own /proc/self.
TEST(ProcTextTest, DescriptorNamedByAPath) {
  struct Case {
    std::string_view path;
    std::optional<int> fd;
  };
  for (const Case& c :
       {Case{"/dev/fd/3", 3}, Case{"/proc/self/fd/12", 12}, Case{"/proc/thread-self/fd/4", 4},
        Case{"/proc/4321/fd/5", 5}, Case{"/dev/stdin", 0}, Case{"/proc/4322/fd/5", std::nullopt},
        Case{"/dev/fd/3/x", std::nullopt}, Case{"/dev/fd/", std::nullopt},
        Case{"/dev/fd/-1", std::nullopt}, Case{"/dev/fdx/3", std::nullopt},
        Case{"notes.py", std::nullopt}, Case{"/proc/self/fd/99999999999", std::nullopt}}) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(descriptorNamedBy(c.path, 4321), c.fd);
  }
}

TEST(ProcTextTest, SnapOfAnAppArmorLabel) {
  EXPECT_EQ(snapOfLabel("snap.spotify.spotify (enforce)\n"), "spotify");
  EXPECT_EQ(snapOfLabel("snap.firefox.hook.configure (complain)"), "firefox");
  EXPECT_EQ(snapOfLabel("unconfined\n"), std::nullopt);
  EXPECT_EQ(snapOfLabel("snap..x"), std::nullopt);
  EXPECT_EQ(snapOfLabel("snapd (enforce)"), std::nullopt);
}

}  // namespace
}  // namespace kolvex::platform::proctext
