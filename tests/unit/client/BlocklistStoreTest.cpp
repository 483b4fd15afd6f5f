/*
 * Checks the folder of saved blocklists: saving, loading, renaming and removing lists, what
 * happens to files that don't read, where the folder lies, and which files are accepted as lists
 * of websites. Most tests go through a store whose folder doesn't exist yet, then compare what it
 * loads with a freshly built sample and look at the files on disk directly. A load can change the
 * disk, since it moves damaged files aside, so a second load gives a different result from the
 * first.
 */
#include "client/BlocklistStore.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <map>

#include "support/TempDir.hpp"

namespace kolvex::client {
namespace {

namespace fs = std::filesystem;

// Sorted because a directory is iterated in no fixed order. The folder must exist, or the iterator
// throws.
std::vector<fs::path> filesIn(const fs::path& directory) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(directory)) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

// The mask drops the file type and keeps the permission, setuid, setgid and sticky bits, so the
// result can be compared with 0700 or 0600 directly. If stat fails, the test is marked as failed
// and the mode is 0.
unsigned modeOf(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

// The same name gives the same content each time, so a loaded list can be compared with a new
// sample.
SavedBlocklist sampleList(std::string name) {
  return SavedBlocklist{std::move(name),
                        {"example.com", "https://News.example.org/x"},
                        {FocusApplication{"org.example.Chat.desktop", "Chat",
                                          "/usr/share/applications/org.example.Chat.desktop"}}};
}

class BlocklistStoreTest : public testing::Test {
 protected:
  test::TempDir home_;
  // Two levels below the temporary folder and created by neither the fixture nor TempDir, so the
  // first save has to make both. The order of these three members matters, as each is built from
  // the one before.
  fs::path directory_ = home_ / "config" / "kolvex";
  BlocklistStore store_{directory_};
};

// Whatever the name, the list comes back under it and its file lies inside the folder.
TEST_F(BlocklistStoreTest, AnyNameIsStoredInsideTheFolder) {
  for (const std::string name :
       {"Work", "a/b", "..", ".", "../../escape", "100%", "Bücher & Zeitungen", "tab\tname",
        "list.json", ".hidden", "%2E", "-"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(store_.save(sampleList(name)));
    const auto listing = store_.load();
    EXPECT_TRUE(listing.problems.empty());
    ASSERT_EQ(listing.lists.size(), 1u);
    EXPECT_EQ(listing.lists[0], sampleList(name));
    const auto files = filesIn(directory_);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].parent_path(), directory_);
    // Catches a name used as a path: "../../escape" would climb from config/kolvex to the
    // temporary folder and leave a file beside config.
    EXPECT_EQ(filesIn(home_.path()), std::vector<fs::path>{home_ / "config"});
    // Empties the folder for the next name; the counts of one above depend on it.
    ASSERT_TRUE(store_.remove(name));
  }
}

TEST_F(BlocklistStoreTest, FolderIsPrivateAndASaveReplacesTheListOfThatName) {
  ASSERT_TRUE(store_.save(sampleList("Work")));
  // The parent that the save had to create is private too, not only the innermost folder.
  EXPECT_EQ(modeOf(home_ / "config"), 0700u);
  EXPECT_EQ(modeOf(directory_), 0700u);
  SavedBlocklist changed = sampleList("Work");
  changed.websites = {"other.example"};
  ASSERT_TRUE(store_.save(changed));
  ASSERT_TRUE(store_.save(sampleList("Evening")));
  const auto listing = store_.load();
  // Three saves leave two lists, because the second one took the place of the first "Work".
  ASSERT_EQ(listing.lists.size(), 2u);
  EXPECT_EQ(listing.lists[0].name, "Evening");  // by name
  EXPECT_EQ(listing.lists[1], changed);
  for (const auto& file : filesIn(directory_)) EXPECT_EQ(modeOf(file), 0600u) << file;
}

TEST_F(BlocklistStoreTest, NamesThatCannotBeStoredAreRefused) {
  EXPECT_EQ(store_.save(sampleList("")).error().message, "Give the blocklist a name.");
  const auto tooLong = store_.save(sampleList(std::string(300, 'x')));
  ASSERT_FALSE(tooLong);
  EXPECT_NE(tooLong.error().message.find("is too long"), std::string::npos);
  // Both names were refused before anything was created on disk.
  EXPECT_FALSE(fs::exists(directory_));
  // An empty path stands for no known folder; it is what defaultDirectory returns when neither
  // variable is set.
  EXPECT_EQ(BlocklistStore({}).save(sampleList("Work")).error().message,
            "Blocklists can't be saved: neither XDG_CONFIG_HOME nor HOME is set.");
}

// A file that does not read is moved aside under a new name, reported with that name, and
// never deleted; what reads beside it still loads.
TEST_F(BlocklistStoreTest, DamagedFilesAreMovedAsideAndReported) {
  // Each file fails in a different way, from broken JSON to a missing or mistyped field.
  // Renamed.json is well formed, but the name inside it is not the one its file name stands for.
  // The length given for Binary.json keeps the zero byte at its start.
  const std::map<std::string, std::string> damaged{
      {"NotJson.json", "{\"name\": "},
      {"Array.json", "[]"},
      {"NoWebsites.json", R"({"name":"NoWebsites","applications":[]})"},
      {"NumberSite.json", R"({"name":"NumberSite","websites":[1],"applications":[]})"},
      {"AppWithoutPath.json",
       R"({"name":"AppWithoutPath","websites":[],"applications":[{"bundleIdentifier":"a","name":"A"}]})"},
      {"Renamed.json", R"({"name":"Other","websites":[],"applications":[]})"},
      {"Binary.json", std::string("\0\x01\x02", 3)},
  };
  ASSERT_TRUE(store_.save(sampleList("Good")));
  for (const auto& [file, content] : damaged) test::writeFile(directory_ / file, content);
  fs::create_directory(directory_ / "Folder.json");
  // Takes the first name that NotJson.json would be moved to, so that file has to become
  // NotJson.json.damaged-2 and this one must survive.
  test::writeFile(directory_ / "NotJson.json.damaged", "an older one");

  const auto listing = store_.load();
  ASSERT_EQ(listing.lists.size(), 1u);
  EXPECT_EQ(listing.lists[0].name, "Good");
  // One problem for each damaged file and one more for the directory Folder.json.
  EXPECT_EQ(listing.problems.size(), damaged.size() + 1);
  for (const auto& [file, content] : damaged) {
    SCOPED_TRACE(file);
    const fs::path aside =
        directory_ / (file + (file == "NotJson.json" ? ".damaged-2" : ".damaged"));
    EXPECT_FALSE(fs::exists(directory_ / file));
    EXPECT_EQ(test::readFile(aside), content);
    const auto reported = std::count_if(
        listing.problems.begin(), listing.problems.end(), [&](const std::string& problem) {
          return problem.find("\u201C" + file + "\u201D can't be read") != std::string::npos &&
                 problem.find("kept as \u201C" + aside.string() + "\u201D") != std::string::npos;
        });
    EXPECT_EQ(reported, 1);
  }
  EXPECT_TRUE(fs::is_directory(directory_ / "Folder.json.damaged"));
  EXPECT_EQ(test::readFile(directory_ / "NotJson.json.damaged"), "an older one");

  // The files moved aside no longer count as lists, so a problem is reported once and not at every
  // start.
  const auto again = store_.load();
  EXPECT_TRUE(again.problems.empty());
  EXPECT_EQ(again.lists.size(), 1u);
}

TEST_F(BlocklistStoreTest, NoFolderYetIsNoListAndNoProblem) {
  const auto listing = store_.load();
  EXPECT_TRUE(listing.lists.empty());
  EXPECT_TRUE(listing.problems.empty());
}

TEST_F(BlocklistStoreTest, RenameKeepsTheContentUnderTheNewName) {
  ASSERT_TRUE(store_.save(sampleList("Work")));
  // The new name holds a slash, so a rename has to turn names into file names just as a save does.
  ASSERT_TRUE(store_.rename("Work", "Deep/work"));
  auto listing = store_.load();
  ASSERT_EQ(listing.lists.size(), 1u);
  EXPECT_EQ(listing.lists[0], sampleList("Deep/work"));
  // A list's own name is not a clash, although a list of that name exists; the rename succeeds and
  // changes nothing.
  EXPECT_TRUE(store_.rename("Deep/work", "Deep/work"));
  EXPECT_EQ(store_.load().lists.size(), 1u);
}

TEST_F(BlocklistStoreTest, RefusalsOfRenameAndDelete) {
  ASSERT_TRUE(store_.save(sampleList("Work")));
  ASSERT_TRUE(store_.save(sampleList("Play")));
  struct Case {
    const char* what;
    Result<void> result;
    std::string message;
  };
  // The calls run while this vector is being built, before the first check in the loop. The
  // listing below then shows that none of them changed what is stored.
  const std::vector<Case> cases{
      {"rename onto another list", store_.rename("Work", "Play"),
       "A blocklist named \u201CPlay\u201D already exists. Choose another name."},
      {"rename a missing list", store_.rename("Gone", "New"),
       "There is no saved blocklist named \u201CGone\u201D."},
      {"rename to no name", store_.rename("Work", ""), "Give the blocklist a name."},
      {"delete a missing list", store_.remove("Gone"),
       "There is no saved blocklist named \u201CGone\u201D."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(c.result);
    EXPECT_EQ(c.result.error().message, c.message);
  }
  const auto listing = store_.load();
  ASSERT_EQ(listing.lists.size(), 2u);
  // Lists come back by name, so Play is first and Work second.
  EXPECT_EQ(listing.lists[1], sampleList("Work"));
  ASSERT_TRUE(store_.remove("Work"));
  EXPECT_EQ(store_.load().lists.size(), 1u);
}

TEST(BlocklistStoreDirectoryTest, FromTheEnvironment) {
  struct Case {
    std::map<std::string, std::string> variables;
    fs::path directory;
  };
  // A relative XDG_CONFIG_HOME is passed over in favour of HOME. With neither variable the result
  // is an empty path, and a store on that refuses to save.
  const std::vector<Case> cases{
      {{{"HOME", "/home/ann"}}, "/home/ann/.config/kolvex"},
      {{{"HOME", "/home/ann"}, {"XDG_CONFIG_HOME", "/cfg"}}, "/cfg/kolvex"},
      {{{"HOME", "/home/ann"}, {"XDG_CONFIG_HOME", "relative"}}, "/home/ann/.config/kolvex"},
      {{}, ""},
  };
  for (const auto& c : cases) {
    const Environment environment = [&c](const char* name) -> std::optional<std::string> {
      const auto found = c.variables.find(name);
      return found == c.variables.end() ? std::nullopt : std::optional(found->second);
    };
    EXPECT_EQ(BlocklistStore::defaultDirectory(environment), c.directory);
  }
}

TEST(WebsitesFileTest, OnlySmallTextFilesAreRead) {
  test::TempDir directory;
  test::writeFile(directory / "sites.txt", "example.com, bücher.de\nnews.example.org\n");
  test::writeFile(directory / "large.txt", std::string((1u << 20) + 1, 'a'));
  // Exactly 1 MiB, 1,048,576 bytes, is still read; large.txt has one byte more and is refused.
  test::writeFile(directory / "limit.txt", std::string(1u << 20, 'a'));
  // The length of 12 takes in the zero byte after the 11 characters of the name; without it the
  // string would end before that byte.
  test::writeFile(directory / "nul.txt", std::string("example.com\0", 12));
  // The literal is split because the "c" would otherwise be read as another hex digit of the
  // escape. The byte FC is never valid in UTF-8, whereas the ü in sites.txt is UTF-8 and is
  // accepted.
  test::writeFile(directory / "latin1.txt",
                  "b\xFC"
                  "cher.de");
  // Nothing ever writes to this pipe, so a plain blocking open for reading would hang the test
  // instead of giving a refusal.
  ASSERT_EQ(::mkfifo((directory / "pipe").c_str(), 0600), 0);
  struct Case {
    const char* file;
    std::string refusal;  // a part of the message; empty: read
  };
  const std::vector<Case> cases{
      {"sites.txt", ""},
      {"limit.txt", ""},
      {"large.txt", "is larger than 1 MiB"},
      {"nul.txt", "is not a text file"},
      {"latin1.txt", "is not a text file"},
      {"pipe", "is not a file"},
      {".", "is not a file"},
      {"missing.txt", "No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const auto text = readWebsitesFile(directory / c.file);
    if (c.refusal.empty()) {
      ASSERT_TRUE(text) << text.error().message;
      // The text comes back byte for byte; splitting it into websites is not done here.
      EXPECT_EQ(*text, test::readFile(directory / c.file));
    } else {
      ASSERT_FALSE(text);
      EXPECT_NE(text.error().message.find(c.refusal), std::string::npos) << text.error().message;
    }
  }
}

}  // namespace
}  // namespace kolvex::client
