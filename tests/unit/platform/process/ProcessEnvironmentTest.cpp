#include "platform/process/ProcessEnvironment.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/process/linux/MappedFiles.hpp"

namespace kolvex::platform {
namespace {

using namespace std::string_literals;

TEST(ProcessEnvironmentTest, AVariableAsGetenvReadsIt) {
  const std::string environment =
      "HOME=/home/a\0SteamAppIdX=1\0SteamAppId=620\0"
      "noequals\0SteamAppId=999\0EMPTY=\0APPIMAGE=/a/b=c"s;
  struct Case {
    const char* name;
    std::optional<std::string_view> value;
  };
  for (const Case& c : {Case{"SteamAppId", "620"}, Case{"HOME", "/home/a"}, Case{"EMPTY", ""},
                        Case{"APPIMAGE", "/a/b=c"}, Case{"noequals", std::nullopt},
                        Case{"SteamGameId", std::nullopt}, Case{"", std::nullopt},
                        Case{"Steam=AppId", std::nullopt}}) {
    EXPECT_EQ(environmentVariable(environment, c.name), c.value) << c.name;
  }
  EXPECT_EQ(environmentVariable("", "HOME"), std::nullopt);
}

TEST(ProcessEnvironmentTest, FileMappingsOfAMapsText) {
  const std::string maps =
      "55d0c0000000-55d0c0001000 r--p 00000000 fd:01 1311 /usr/bin/sleep\n"
      "7f00-7f01 r-xp 00001000 00:2a 77 /home/a/.wine/drive_c/Game/game.exe\n"
      "7f01-7f02 rw-p 00000000 00:00 0 \n"
      "7f02-7f03 r--p 00000000 00:05 12 /memfd:x (deleted)\n"
      "7f03-7f04 r--p 00000000 00:05 9 [heap]\n"
      "garbage line\n"
      "7f05-7f06 r--p 00000000 00:05 x1 /bad/inode\n"
      "7f06-7f07 r--p 00000000 00:05 13 /with spaces/a b.exe";
  const auto mappings = proctext::fileMappings(maps);
  ASSERT_EQ(mappings.size(), 4u);
  EXPECT_EQ(mappings[0].range, "55d0c0000000-55d0c0001000");
  EXPECT_EQ(mappings[0].inode, 1311u);
  EXPECT_EQ(mappings[1].path, "/home/a/.wine/drive_c/Game/game.exe");
  EXPECT_EQ(mappings[2].path, "/memfd:x (deleted)");
  EXPECT_EQ(mappings[3].path, "/with spaces/a b.exe");
  EXPECT_TRUE(proctext::fileMappings("").empty());
}

}  // namespace
}  // namespace kolvex::platform
