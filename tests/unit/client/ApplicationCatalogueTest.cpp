#include "client/ApplicationCatalogue.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include <map>
#include <string>
#include <vector>

#include "support/DesktopFixture.hpp"

namespace kolvex::client {
namespace {

using test::DesktopFixture;

Environment environmentOf(std::map<std::string, std::string> variables) {
  // The map is captured by value because the returned function outlives the parameter. A variable
  // that isn't in the map gives nothing, which is different from one set to an empty string.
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
  // A set XDG_DATA_DIRS replaces both default system folders, and "/a:/b/" gives "/b/applications"
  // without a doubled slash. In the last case HOME is missing too, so a relative XDG_DATA_HOME
  // leaves no user folder at all, and ":/a::rel:" leaves only "/a".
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
  // The user's folder comes before the system's. A relative HOME drops only the user's folder;
  // /Applications remains.
  EXPECT_EQ(bundleDirectories(environmentOf({{"HOME", "/home/ann"}})),
            (std::vector<std::filesystem::path>{"/home/ann/Applications", "/Applications"}));
  EXPECT_EQ(bundleDirectories(environmentOf({{"HOME", "relative"}})),
            (std::vector<std::filesystem::path>{"/Applications"}));
}

// The fixture's desktop entries, and bundles in ~/Applications and /Applications of the tree.
class ApplicationCatalogueTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bundle(userBundles() / "Chess.app", "<key>CFBundleName</key><string>Chess</string>");
    // With no extra keys this bundle has no CFBundleName, so its name has to come from the folder.
    // It also lies one folder down, in Utilities, and must still be listed.
    bundle(systemBundles() / "Utilities" / "Activity Monitor.app", "", "com.apple.ActivityMonitor");
    // Left out: no identifier, too deep, and a file rather than a folder.
    bundle(systemBundles() / "Nameless.app", "", "");
    // Two folders down, one more than Utilities above, so the two bundles together fix the depth
    // of the search.
    bundle(systemBundles() / "A" / "B" / "Deep.app", "", "org.example.Deep");
    test::writeFile(systemBundles() / "Plain.app", "not a bundle");
  }

  std::filesystem::path userBundles() const { return tree.homeDirectory() / "Applications"; }
  std::filesystem::path systemBundles() const { return tree.dir / "Applications"; }

  // `keys` is raw plist XML placed inside the dict. An empty `id` leaves the CFBundleIdentifier
  // key out altogether instead of writing an empty value.
  static void bundle(const std::filesystem::path& folder, const std::string& keys,
                     const std::string& id = "org.example.Chess") {
    const std::string identifier =
        id.empty() ? "" : "<key>CFBundleIdentifier</key><string>" + id + "</string>";
    test::writeFile(folder / "Contents" / "Info.plist",
                    "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>" + identifier + keys +
                        "</dict></plist>");
  }

  // Must stay before `folders`, whose initialiser reads paths from it; members are initialised in
  // the order they are declared.
  DesktopFixture tree;
  // The home folders stand before the system ones in both lists, the same order that
  // applicationDirectories and bundleDirectories return.
  CatalogueFolders folders{.desktopEntries = {tree.homeApplications(), tree.systemApplications()},
                           .bundles = {userBundles(), systemBundles()}};
};

TEST_F(ApplicationCatalogueTreeTest, ListsWhatTheMenuShows) {
  tree.system("org.example.Tool.desktop",
              DesktopFixture::entry("Tool", tree.game().string()) + "NoDisplay=true\n");
  // The user's own entry of an ID wins over the system's.
  tree.home("org.example.Game.desktop", DesktopFixture::entry("My Game", tree.game().string()));
  std::vector<std::string> lines;
  for (const CatalogueEntry& entry : listApplications(folders)) {
    lines.push_back(entry.name + "|" + entry.id + "|" + kindText(entry.kind) + "|" +
                    (entry.isProtected ? "protected" : ""));
  }
  // The lines are in order of name, and the two Terminals, equal by name, in order of ID. Tool is
  // missing because of NoDisplay=true, and org.example.Game appears once, under the user's name
  // for it. As the whole vector is compared, a bundle that SetUp expects to be left out would fail
  // the test by turning up here.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "Activity Monitor|com.apple.ActivityMonitor|bundle|protected",
                       "Chat|org.example.Chat|Flatpak|",
                       "Chess|org.example.Chess|bundle|",
                       "Env Game|org.example.EnvGame|desktop|",
                       "My Game|org.example.Game|desktop|",
                       "Nested|kde-org.example.Nested|desktop|",
                       "Notes|notes|desktop|",
                       "Spotify|spotify_spotify|Snap|",
                       "Terminal|gnome-terminal|desktop|protected",
                       "Terminal|org.gnome.Terminal|desktop|protected",
                   }));
}

// A FIFO named like an entry in the menu's folders would hold a plain open for ever; an entry
// past any real one's size is not read. Both are left out at once.
TEST_F(ApplicationCatalogueTreeTest, NeverWaitsOnAFifoAmongTheEntries) {
  ASSERT_EQ(::mkfifo((tree.homeApplications() / "org.example.Fifo.desktop").c_str(), 0644), 0);
  tree.home("org.example.Huge.desktop", DesktopFixture::entry("Huge", tree.game().string()) +
                                            "Comment=" + std::string(300 * 1024, 'x') + "\n");
  auto listed = std::async(std::launch::async, [this] { return listApplications(folders); });
  if (listed.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    // Let the catalogue that waits go on, so that the test can end.
    const int writer = ::open((tree.homeApplications() / "org.example.Fifo.desktop").c_str(),
                              O_WRONLY | O_NONBLOCK);
    if (writer >= 0) ::close(writer);
    listed.wait();
    FAIL() << "the catalogue waited on the FIFO";
  }
  for (const CatalogueEntry& entry : listed.get()) {
    EXPECT_NE(entry.id, "org.example.Fifo");
    EXPECT_NE(entry.id, "org.example.Huge");
  }
}

TEST_F(ApplicationCatalogueTreeTest, FindsByPathIdOrName) {
  struct Case {
    const char* argument;
    const char* id;
  };
  for (const Case& c :
       {Case{"Game", "org.example.Game"}, Case{"gAmE", "org.example.Game"},
        Case{"org.example.Game", "org.example.Game"}, Case{"notes", "notes"},
        Case{"spotify", "spotify_spotify"},
        Case{"kde-org.example.Nested", "kde-org.example.Nested"},
        Case{"chess", "org.example.Chess"}, Case{"org.example.Chess", "org.example.Chess"},
        // As the list's FILE column names them: the desktop ID's file, or the file itself.
        Case{"notes.desktop", "notes"}, Case{"org.example.Game.desktop", "org.example.Game"},
        Case{"kde-org.example.Nested.desktop", "kde-org.example.Nested"},
        Case{"org.example.Nested.desktop", "kde-org.example.Nested"}}) {
    SCOPED_TRACE(c.argument);
    const auto found = findApplication(c.argument, folders);
    ASSERT_TRUE(found.has_value()) << found.error().message;
    EXPECT_EQ(found->bundleIdentifier, c.id);
  }
  const auto byPath = findApplication(
      (tree.systemApplications() / "kde" / "org.example.Nested.desktop").string(), folders);
  ASSERT_TRUE(byPath.has_value());
  EXPECT_EQ(byPath->bundleIdentifier, "kde-org.example.Nested");
  EXPECT_EQ(byPath->name, "Nested");
  // A bundle by its folder, in any letter case and with a trailing slash; without a
  // CFBundleName, it is named after the folder.
  std::filesystem::rename(systemBundles() / "Utilities" / "Activity Monitor.app",
                          systemBundles() / "Utilities" / "Activity Monitor.APP");
  const auto renamed =
      findApplication((systemBundles() / "Utilities" / "Activity Monitor.APP/").string(), folders);
  ASSERT_TRUE(renamed.has_value()) << renamed.error().message;
  EXPECT_EQ(*renamed,
            (FocusApplication{
                .bundleIdentifier = "com.apple.ActivityMonitor",
                .name = "Activity Monitor",
                .path = (systemBundles() / "Utilities" / "Activity Monitor.APP").string()}));
}

TEST_F(ApplicationCatalogueTreeTest, SearchKeepsWhatHoldsEveryWord) {
  struct Case {
    std::vector<std::string> words;
    std::vector<std::string> ids;
  };
  const std::vector<Case> cases{
      {{"game"}, {"org.example.EnvGame", "org.example.Game"}},
      {{"GAME", "env"}, {"org.example.EnvGame"}},
      {{"game", "nothing"}, {}},
      {{"term", "org."}, {"org.gnome.Terminal"}},
      {{"notes.desktop"}, {"notes"}},
      {{"NOTES.DESKTOP"}, {"notes"}},
      {{"desktop"}, {}},                        // not a part of any ID
      {{"org.example.env.desktop"}, {}},        // the file is org.example.EnvGame.desktop
      {{"chess.desktop"}, {}},                  // a bundle has no desktop file
      {{"env game"}, {"org.example.EnvGame"}},  // one word, its space and all
  };
  const auto all = listApplications(folders);
  EXPECT_EQ(matchingApplications(all, {}), all);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.words));
    std::vector<std::string> ids;
    for (const auto& entry : matchingApplications(all, c.words)) ids.push_back(entry.id);
    EXPECT_EQ(ids, c.ids);
  }
}

TEST_F(ApplicationCatalogueTreeTest, RefusesWhatNamesNoneOrSeveral) {
  // Two entries share this name, so the lookup picks neither. The message gives the ID and path of
  // both, so that the user can repeat the request with an ID.
  const auto several = findApplication("terminal", folders);
  ASSERT_FALSE(several.has_value());
  EXPECT_EQ(several.error().message,
            "\u201Cterminal\u201D names more than one app. Name one by its ID:\n  gnome-terminal  "
            "(Terminal, " +
                (tree.systemApplications() / "gnome-terminal.desktop").string() +
                ")\n  org.gnome.Terminal  (Terminal, " +
                (tree.systemApplications() / "org.gnome.Terminal.desktop").string() + ")");
  // The path under /nowhere ends in the file name of a listed entry but lies outside the folders,
  // so a lookup must not fall back to the file name alone. Nameless has no identifier, and Deep is
  // refused by name as well as by ID.
  for (const char* argument :
       {"Hidden", "org.example.Hidden", "Missing", "Nowhere", "/nowhere/org.example.Game.desktop",
        "Nameless", "Deep", "org.example.Deep"}) {
    EXPECT_FALSE(findApplication(argument, folders).has_value()) << argument;
  }
  // The name ends in .app, but it is a plain file, which gets a message of its own that says what
  // a bundle is.
  const auto notBundle = findApplication((systemBundles() / "Plain.app").string(), folders);
  ASSERT_FALSE(notBundle.has_value());
  EXPECT_EQ(notBundle.error().message,
            "\u201C" + (systemBundles() / "Plain.app").string() +
                "\u201D isn't an application. Name its bundle directory, the folder ending in "
                ".app that holds Contents/Info.plist.");
}

}  // namespace
}  // namespace kolvex::client
