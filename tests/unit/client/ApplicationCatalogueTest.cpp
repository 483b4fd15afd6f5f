#include "client/ApplicationCatalogue.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/DesktopFixture.hpp"

namespace kolvex::client {
namespace {

using test::DesktopFixture;

Environment environmentOf(std::map<std::string, std::string> variables) {
  return [variables](const char* name) -> std::optional<std::string> {
    const auto found = variables.find(name);
    if (found == variables.end()) return std::nullopt;
    return found->second;
  };
}

TEST(ApplicationCatalogueTest, DataDirectoriesOfTheEnvironment) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> variables;
    std::vector<std::filesystem::path> directories;
  };
  const std::vector<Case> cases{
      {"defaults",
       {{"HOME", "/home/ann"}},
       {"/home/ann/.local/share/applications", "/usr/local/share/applications",
        "/usr/share/applications"}},
      {"both set",
       {{"HOME", "/home/ann"}, {"XDG_DATA_HOME", "/data"}, {"XDG_DATA_DIRS", "/a:/b/"}},
       {"/data/applications", "/a/applications", "/b/applications"}},
      {"relative and empty parts are ignored",
       {{"XDG_DATA_HOME", "relative"}, {"XDG_DATA_DIRS", ":/a::rel:"}},
       {"/a/applications"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(applicationDirectories(environmentOf(c.variables)), c.directories);
  }
}

class ApplicationCatalogueTreeTest : public ::testing::Test {
 protected:
  DesktopFixture tree;
  std::vector<std::filesystem::path> directories{tree.homeApplications(),
                                                 tree.systemApplications()};
};

TEST_F(ApplicationCatalogueTreeTest, ListsWhatTheMenuShows) {
  tree.system("org.example.Tool.desktop",
              DesktopFixture::entry("Tool", tree.game().string()) + "NoDisplay=true\n");
  // The user's own entry of an ID wins over the system's.
  tree.home("org.example.Game.desktop", DesktopFixture::entry("My Game", tree.game().string()));
  std::vector<std::string> lines;
  for (const CatalogueEntry& entry : listApplications(directories)) {
    lines.push_back(entry.name + "|" + entry.id + "|" + kindText(entry.kind) + "|" +
                    (entry.isProtected ? "protected" : ""));
  }
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "Chat|org.example.Chat|Flatpak|",
                       "Env Game|org.example.EnvGame|desktop|",
                       "My Game|org.example.Game|desktop|",
                       "Nested|kde-org.example.Nested|desktop|",
                       "Notes|notes|desktop|",
                       "Spotify|spotify_spotify|Snap|",
                       "Terminal|gnome-terminal|desktop|protected",
                       "Terminal|org.gnome.Terminal|desktop|protected",
                   }));
}

TEST_F(ApplicationCatalogueTreeTest, FindsByPathIdOrName) {
  struct Case {
    const char* argument;
    const char* id;
  };
  for (const Case& c : {Case{"Game", "org.example.Game"}, Case{"gAmE", "org.example.Game"},
                        Case{"org.example.Game", "org.example.Game"}, Case{"notes", "notes"},
                        Case{"spotify", "spotify_spotify"},
                        Case{"kde-org.example.Nested", "kde-org.example.Nested"}}) {
    SCOPED_TRACE(c.argument);
    const auto found = findApplication(c.argument, directories);
    ASSERT_TRUE(found.has_value()) << found.error().message;
    EXPECT_EQ(found->bundleIdentifier, c.id);
  }
  const auto byPath = findApplication(
      (tree.systemApplications() / "kde" / "org.example.Nested.desktop").string(), directories);
  ASSERT_TRUE(byPath.has_value());
  EXPECT_EQ(byPath->bundleIdentifier, "kde-org.example.Nested");
  EXPECT_EQ(byPath->name, "Nested");
}

TEST_F(ApplicationCatalogueTreeTest, RefusesWhatNamesNoneOrSeveral) {
  const auto several = findApplication("terminal", directories);
  ASSERT_FALSE(several.has_value());
  EXPECT_EQ(several.error().message,
            "\u201Cterminal\u201D names more than one app. Name one by its ID:\n  gnome-terminal  "
            "(Terminal, " +
                (tree.systemApplications() / "gnome-terminal.desktop").string() +
                ")\n  org.gnome.Terminal  (Terminal, " +
                (tree.systemApplications() / "org.gnome.Terminal.desktop").string() + ")");
  for (const char* argument : {"Hidden", "org.example.Hidden", "Missing", "Nowhere",
                               "/nowhere/org.example.Game.desktop"}) {
    EXPECT_FALSE(findApplication(argument, directories).has_value()) << argument;
  }
}

}  // namespace
}  // namespace kolvex::client
