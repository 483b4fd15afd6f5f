#include "commitment/SteamManifest.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kolvex::SteamManifest {
namespace {

TEST(SteamManifestTest, LibraryFoldersAreTheAbsolutePathValues) {
  const std::string text = R"("libraryfolders"
{
	"0"
	{
		"path"		"/home/a/.local/share/Steam"
		"label"		"path"
		"apps" { "620" "123" }
	}
	// A comment "path" "/nowhere"
	"1" { "PATH" "/mnt/games/Steam\"Library" }
	"2" { "path" "relative/library" }
	"3" { "path" "/bad
line" }
}
)";
  EXPECT_EQ(libraryFolders(text),
            (std::vector<std::string>{"/home/a/.local/share/Steam", "/mnt/games/Steam\"Library"}));
  EXPECT_TRUE(libraryFolders("").empty());
  EXPECT_TRUE(libraryFolders("\"path\"").empty());
  EXPECT_TRUE(libraryFolders("{{{{ \"path\" {").empty());
}

TEST(SteamManifestTest, InstallFolderIsOnePlainName) {
  const auto manifest = [](const std::string& installdir) {
    return "\"AppState\"\n{\n\t\"appid\"\t\t\"620\"\n\t\"name\"\t\t\"Portal "
           "2\"\n\t\"installdir\"\t\t\"" +
           installdir + "\"\n}\n";
  };
  struct Case {
    std::string text;
    std::optional<std::string> folder;
  };
  const std::vector<Case> cases{
      {manifest("Portal 2"), "Portal 2"},
      {manifest(".."), std::nullopt},
      {manifest("."), std::nullopt},
      {manifest("../../usr"), std::nullopt},
      {manifest("a/b"), std::nullopt},
      {manifest(""), std::nullopt},
      {manifest("Tab\there"), std::nullopt},
      {"\"AppState\" { \"installdir\" \"One\" \"installdir\" \"Two\" }", std::nullopt},
      {"\"AppState\" { \"name\" \"installdir\" }", std::nullopt},
      {"\"AppState\" { \"installdir\" {", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(installFolder(c.text), c.folder) << c.text;
}

}  // namespace
}  // namespace kolvex::SteamManifest
