#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "commitment/DesktopApplication.hpp"
#include "commitment/FocusApplicationPolicy.hpp"
#include "platform/linux/LinuxFactories.hpp"
#include "support/DesktopFixture.hpp"

namespace kolvex {
namespace {

using test::DesktopFixture;

// Tail of the refusal for an entry that no longer leads to a usable app. The tests put the quoted
// name in front, giving “App” has moved or isn't an available app, and compare the whole text, so
// a change of wording in the policy has to be made here too.
constexpr const char* kMoved =
    "has moved or isn't an available app. Choose it again before starting.";
// Tail of the refusal for what may not be blocked whether it is installed or not: protected IDs,
// malformed IDs and paths outside the allowed folders.
constexpr const char* kCannot =
    "can't be blocked. Kolvex and essential system controls stay available.";

// GoogleTest builds a new object of this class for each test, so the tree is set up again and a
// test may delete or replace its folders without upsetting the next one.
class DesktopEntryPolicyTest : public ::testing::Test {
 protected:
  // The user number decides whose home folder counts as allowed. It defaults to the fixture's
  // user, and only the test about another caller passes a different one.
  Result<void> verify(const std::string& id, const std::filesystem::path& path,
                      std::uint32_t user = DesktopFixture::kUser) {
    // The name is fixed because refusals quote it: every expected message starts with “App”,
    // whatever the entry file calls itself.
    const FocusApplication application{
        .bundleIdentifier = id, .name = "App", .path = path.string()};
    return FocusApplicationPolicy::verifyAvailable(*bundles, reader.get(), user, {application});
  }

  // Must stay declared before the reader: members are initialised in declaration order, and the
  // reader's initialiser calls tree.locations().
  DesktopFixture tree;
  std::shared_ptr<platform::DesktopEntryReader> reader =
      platform::makeLinuxDesktopEntryReader(tree.locations());
  std::shared_ptr<platform::BundleReader> bundles = platform::makeLinuxBundleReader();
};

// Every kind of entry of the fixture tree against the answer it must get; "" is a pass.
TEST_F(DesktopEntryPolicyTest, EntriesOfTheTree) {
  const auto sys = tree.systemApplications();
  const auto home = tree.homeApplications();
  struct Case {
    const char* what;
    std::string id;
    std::filesystem::path path;
    const char* refusal;
  };
  const std::vector<Case> cases{
      {"native app in its own folder", "org.example.Game", sys / "org.example.Game.desktop", ""},
      {"script app in the user's folder", "notes", home / "notes.desktop", ""},
      {"installed Flatpak", "org.example.Chat", sys / "org.example.Chat.desktop", ""},
      {"installed Snap", "spotify_spotify", sys / "spotify_spotify.desktop", ""},
      {"env with options and settings before the program", "org.example.EnvGame",
       sys / "org.example.EnvGame.desktop", ""},
      {"entry in a subfolder takes its folder into the ID", "kde-org.example.Nested",
       sys / "kde" / "org.example.Nested.desktop", ""},
      {"hidden entry", "org.example.Hidden", sys / "org.example.Hidden.desktop", kMoved},
      {"TryExec program missing", "org.example.Missing", sys / "org.example.Missing.desktop",
       kMoved},
      {"not an application", "org.example.Link", sys / "org.example.Link.desktop", kMoved},
      {"program gone", "org.example.Gone", sys / "org.example.Gone.desktop", kMoved},
      {"file gone", "org.example.Deleted", sys / "org.example.Deleted.desktop", kMoved},
      {"wrong ID", "org.example.Other", sys / "org.example.Game.desktop", kMoved},
      {"subfolder entry under its bare name", "org.example.Nested",
       sys / "kde" / "org.example.Nested.desktop", kMoved},
      {"outside the allowed folders", "org.example.Game",
       tree.dir / "elsewhere" / "org.example.Game.desktop", kMoved},
      {"reverse-DNS protected ID", "org.gnome.Terminal", sys / "org.gnome.Terminal.desktop",
       kCannot},
      {"short protected ID", "gnome-terminal", sys / "gnome-terminal.desktop", kCannot},
      {"ID that is not the file's", "org.example Game", sys / "org.example.Game.desktop", kMoved},
      {"neither .app nor .desktop", "org.example.Game", sys / "org.example.Game.txt", kCannot},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Result<void> result = verify(c.id, c.path);
    if (*c.refusal == '\0') {
      EXPECT_TRUE(result.has_value()) << result.error().message;
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().message, std::string("\u201CApp\u201D ") + c.refusal);
    }
  }
}

TEST_F(DesktopEntryPolicyTest, UserFolderBelongsToItsUserOnly) {
  EXPECT_TRUE(verify("notes", tree.homeApplications() / "notes.desktop").has_value());
  // Another caller has no such home: the same file is outside every folder of theirs.
  EXPECT_FALSE(verify("notes", tree.homeApplications() / "notes.desktop", 1234).has_value());
}

// Files a user can put in their own folder to make the service read something else, block,
// or fill its memory. Each must be refused at once.
TEST_F(DesktopEntryPolicyTest, HostileFilesInTheUserFolderAreRefusedAtOnce) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to own files as another user";
  const auto home = tree.homeApplications();
  ASSERT_EQ(::mkfifo((home / "fifo.desktop").c_str(), 0644), 0);
  std::filesystem::create_symlink("/etc/shadow", home / "shadow.desktop");
  {
    std::ofstream big(home / "big.desktop");
    big << DesktopFixture::entry("Big", "/usr/bin/sleep");
  }
  std::filesystem::resize_file(home / "big.desktop", 2ULL * 1024 * 1024 * 1024);
  // Within the size bound, but a command line of a hundred thousand words.
  std::string words;
  for (int i = 0; i < 100000; ++i) words += " a";
  tree.home("wordy.desktop", DesktopFixture::entry("Wordy", tree.game().string() + words));
  ASSERT_EQ(::chown((home / "wordy.desktop").c_str(), DesktopFixture::kUser, 0), 0);
  tree.home("stranger.desktop", DesktopFixture::entry("Stranger", tree.game().string()));
  ASSERT_EQ(::chown((home / "stranger.desktop").c_str(), 4321, 4321), 0);
  tree.home("mine.desktop", DesktopFixture::entry("Mine", tree.game().string()));
  ASSERT_EQ(::chown((home / "mine.desktop").c_str(), DesktopFixture::kUser, 0), 0);

  struct Case {
    const char* what;
    const char* id;
    bool available;
  };
  for (const Case& c :
       {Case{"FIFO", "fifo", false}, Case{"link to /etc/shadow", "shadow", false},
        Case{"2 GiB file", "big", false}, Case{"100,000 words to run", "wordy", false},
        Case{"file of another user", "stranger", false},
        Case{"file of the caller", "mine", true}}) {
    SCOPED_TRACE(c.what);
    const auto started = std::chrono::steady_clock::now();
    const Result<void> result = verify(c.id, home / (std::string(c.id) + ".desktop"));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    EXPECT_EQ(result.has_value(), c.available);
  }
}

// The peak resident memory of this process so far, in KiB.
std::size_t peakKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::stoul(line.substr(6));
  }
  return 0;
}

// The menu is read whole when a block starts and recovers: a user's folder full of the largest
// entries the reader takes costs little time and memory.
TEST_F(DesktopEntryPolicyTest, AMenuOfHugeEntriesIsReadCheaply) {
  std::string words;
  while (words.size() < 200 * 1024) words += " a";
  for (int i = 0; i < 40; ++i) {
    tree.home("huge" + std::to_string(i) + ".desktop",
              DesktopFixture::entry("Huge", tree.game().string() + words));
  }
  const auto before = peakKiB();
  const auto started = std::chrono::steady_clock::now();
  const auto entries = reader->catalogue(DesktopFixture::kUser);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  const auto grew = peakKiB() - before;
  std::cout << "[ figure ] menu of 40 entries of 200 KiB: " << took.count() << " ms, peak +" << grew
            << " KiB\n";
  EXPECT_FALSE(entries.empty());
  // Kept word by word, the same entries take some 20 times their size (160 MiB). A sanitizer
  // keeps freed memory in quarantine: there the figure is measured, not checked.
#ifndef __SANITIZE_ADDRESS__
  EXPECT_LT(grew, 32u * 1024);
#endif
  EXPECT_LT(took, std::chrono::seconds(5));
}

// A folder of the user linked elsewhere must not make a file outside the allowed folders count.
TEST_F(DesktopEntryPolicyTest, LinkedUserFolderLeadsNowhere) {
  // The real folder has to go first, because a symlink can't be created over an existing name. The
  // path checked below still reads as one inside the home folder, and only following the link
  // shows that it leads elsewhere.
  std::filesystem::remove_all(tree.homeApplications());
  std::filesystem::create_directory_symlink(tree.dir / "elsewhere", tree.homeApplications());
  EXPECT_FALSE(
      verify("org.example.Game", tree.homeApplications() / "org.example.Game.desktop").has_value());
}

TEST_F(DesktopEntryPolicyTest, ProgramOfEachKindOfEntry) {
  // Gives an empty optional both when the entry can't be read and when it has no target, so the
  // EXPECT_FALSE checks on read() below accept either cause.
  const auto read = [&](const std::filesystem::path& path) {
    auto entry = reader->read(path, DesktopFixture::kUser);
    if (!entry) return std::optional<DesktopApplication::Target>();
    return DesktopApplication::targetOf(*reader, *entry, DesktopFixture::kUser);
  };
  const auto game = read(tree.systemApplications() / "org.example.Game.desktop");
  ASSERT_TRUE(game);
  EXPECT_EQ(game->program, tree.game());
  EXPECT_FALSE(game->script);

  const auto notes = read(tree.homeApplications() / "notes.desktop");
  ASSERT_TRUE(notes);
  EXPECT_FALSE(notes->program) << "python3 is shared by every Python program";
  EXPECT_EQ(notes->script, tree.notesScript());

  // A Flatpak is known by its ID and leaves program empty, so its target doesn't name the launcher
  // as the thing to close.
  const auto chat = read(tree.systemApplications() / "org.example.Chat.desktop");
  ASSERT_TRUE(chat);
  EXPECT_EQ(chat->flatpakId, "org.example.Chat");
  EXPECT_FALSE(chat->program);

  // Only the installed app is removed and its entry file stays, so the missing target comes from
  // looking at the installation. This has to follow the checks above, which need the app in place.
  std::filesystem::remove_all(tree.dir / "flatpak" / "app" / "org.example.Chat");
  EXPECT_FALSE(read(tree.systemApplications() / "org.example.Chat.desktop"));
  std::filesystem::remove_all(tree.dir / "snap" / "spotify");
  EXPECT_FALSE(read(tree.systemApplications() / "spotify_spotify.desktop"));
}

// Entries a user can write in their own folder to make a block close what must live on: each
// is refused, naming why, or is harmless.
TEST_F(DesktopEntryPolicyTest, EntriesNamingWhatMustLiveOn) {
  constexpr const char* kShared =
      "runs in a program that other apps share, such as a web browser. Block its website instead.";
  const auto homeFlatpak = tree.homeDirectory() / ".local" / "share" / "flatpak";
  // An empty "current" folder doesn't count as installed, so org.kde.konsole is answered with
  // kMoved. org.gnome.Console is really deployed below and gets as far as the protected check,
  // which answers kCannot.
  std::filesystem::create_directories(homeFlatpak / "app" / "org.kde.konsole" / "current");
  DesktopFixture::deployFlatpak(homeFlatpak, "org.gnome.Console");
  DesktopFixture::sleepProgram(tree.dir / "opt" / "browser" / "browser", "browser");
  const std::string browser = (tree.dir / "opt" / "browser" / "browser").string();
  const std::string flatpak = (tree.dir / "bin" / "flatpak").string();
  // Two entries on one program, one in the system folder and one in the user's. The web app's
  // entry is what makes the browser's own entry a shared one in the last check of this test.
  tree.system("browser.desktop", DesktopFixture::entry("Browser", browser + " %U"));
  tree.home("webapp.desktop", DesktopFixture::entry("Web App", browser + " --app-id=abcdef"));
  // Writer and Calc start the same program with different arguments, as an office suite does.
  // Blocking by program could not close one without the other, hence kShared for the --calc case.
  tree.system("writer.desktop",
              DesktopFixture::entry("Writer", tree.game().string() + " --writer"));
  tree.system("calc.desktop", DesktopFixture::entry("Calc", tree.game().string() + " --calc"));
  struct Case {
    const char* what;
    std::string exec;
    std::string extra;
    const char* refusal;
  };
  const std::vector<Case> cases{
      {"the session bus", "/usr/bin/dbus-daemon --session", "", kCannot},
      {"the session bus through env", "env DISPLAY=:0 /usr/bin/dbus-daemon --session", "", kCannot},
      {"systemd", "/usr/lib/systemd/systemd --user", "", kCannot},
      {"a protected Flatpak behind an empty folder", flatpak + " run org.kde.konsole",
       "X-Flatpak=org.kde.konsole\n", kMoved},
      {"a protected Flatpak deployed", flatpak + " run org.gnome.Console",
       "X-Flatpak=org.gnome.Console\n", kCannot},
      {"a browser's web app", browser + " --app-id=abcdef", "", kShared},
      {"a web app of a browser with no entry", tree.game().string() + " --app=https://x.example/",
       "", kShared},
      {"one of two entries of one program", tree.game().string() + " --calc", "", kShared},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The same file name is written in each round while the reader lives on, so an answer
    // remembered from the round before would show up as the wrong message. The extra line is
    // appended straight after the entry's text and brings its own newline.
    tree.home("crafted.desktop", DesktopFixture::entry("App", c.exec) + c.extra);
    const Result<void> result = verify("crafted", tree.homeApplications() / "crafted.desktop");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, std::string("\u201CApp\u201D ") + c.refusal);
  }
  // The browser's own entry shares its program with the web app's: refused too, so that no
  // block can close every web app with it.
  const Result<void> own = verify("browser", tree.systemApplications() / "browser.desktop");
  ASSERT_FALSE(own.has_value());
  EXPECT_EQ(own.error().message, std::string("\u201CApp\u201D ") + kShared);
}

// Programs named without a folder are found where the user's desktop finds them: the system's
// games folder, the user's own program folders first. Entry files are named as the desktop
// shows them, spaces included.
TEST_F(DesktopEntryPolicyTest, ProgramsOnTheUsersSearchPath) {
  const auto localBin = tree.homeDirectory() / ".local" / "bin";
  DesktopFixture::sleepProgram(localBin / "mine", "mine");
  DesktopFixture::sleepProgram(localBin / "sol2", "sol2");
  DesktopFixture::sleepProgram(tree.homeDirectory() / "bin" / "sol2", "shadowed");
  tree.system("sol.desktop", DesktopFixture::entry("Solitaire", "sol"));
  tree.system("tryexec.desktop", DesktopFixture::entry("Solitaire", "sol") + "TryExec=sol\n");
  tree.home("mine.desktop", DesktopFixture::entry("Mine", "mine --fast"));
  tree.home("sol2.desktop", DesktopFixture::entry("Sol 2", "sol2"));
  tree.home("Portal 2.desktop", DesktopFixture::entry("Portal 2", "sol"));
  tree.home("nowhere.desktop", DesktopFixture::entry("Nowhere", "no-such-program"));
  struct Case {
    const char* what;
    std::string id;
    std::filesystem::path path;
    std::uint32_t user;
    std::optional<std::filesystem::path> program;
  };
  const auto sys = tree.systemApplications();
  const auto home = tree.homeApplications();
  const std::vector<Case> cases{
      {"a game of the system's", "sol", sys / "sol.desktop", DesktopFixture::kUser,
       tree.dir / "games" / "sol"},
      {"its TryExec too", "tryexec", sys / "tryexec.desktop", DesktopFixture::kUser,
       tree.dir / "games" / "sol"},
      {"a program in ~/.local/bin", "mine", home / "mine.desktop", DesktopFixture::kUser,
       localBin / "mine"},
      {"~/.local/bin before ~/bin", "sol2", home / "sol2.desktop", DesktopFixture::kUser,
       localBin / "sol2"},
      {"an entry file named with a space", "Portal 2", home / "Portal 2.desktop",
       DesktopFixture::kUser, tree.dir / "games" / "sol"},
      {"a program on no folder of the path", "nowhere", home / "nowhere.desktop",
       DesktopFixture::kUser, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Result<void> result = verify(c.id, c.path, c.user);
    EXPECT_EQ(result.has_value(), c.program.has_value());
    if (!result) {
      EXPECT_EQ(result.error().message, std::string("\u201CApp\u201D ") + kMoved);
    }
    if (!c.program) continue;
    const auto entry = reader->read(c.path, c.user);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->desktopId, c.id);
    EXPECT_EQ(DesktopApplication::targetOf(*reader, *entry, c.user)->program, c.program);
  }
  // Root's search has no home folders: a user's file never stands for the desktop's program.
  EXPECT_EQ(reader->findProgram("mine", 0), std::nullopt);
  EXPECT_EQ(reader->findProgram("mine", DesktopFixture::kUser), localBin / "mine");
}

// A script named relative to the entry's working folder is found there.
TEST_F(DesktopEntryPolicyTest, RelativeScriptInTheEntrysFolder) {
  // With Path set to the tree's opt folder, notes/notes.py becomes opt/notes/notes.py, the
  // fixture's script. The second entry has the same command without Path, so there is no folder to
  // look in.
  tree.home("relative.desktop", DesktopFixture::entry("Notes", "python3 notes/notes.py") +
                                    "Path=" + (tree.dir / "opt").string() + "\n");
  tree.home("nowhere.desktop", DesktopFixture::entry("Notes", "python3 notes/notes.py"));
  // EXPECT is used because ASSERT returns without a value, which doesn't compile in a lambda that
  // returns one.
  const auto read = [&](const char* name) {
    auto entry = reader->read(tree.homeApplications() / name, DesktopFixture::kUser);
    EXPECT_TRUE(entry);
    return DesktopApplication::targetOf(*reader, *entry, DesktopFixture::kUser);
  };
  EXPECT_EQ(read("relative.desktop")->script, tree.notesScript());
  // The target is still there and only its script is empty, unlike the removed Flatpak and Snap,
  // which have no target at all.
  EXPECT_FALSE(read("nowhere.desktop")->script);
}

}  // namespace
}  // namespace kolvex
