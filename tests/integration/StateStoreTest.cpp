/*
 * Runs StateStore against real directories under a temporary path and checks the modes, file
 * contents and errors that its save, load and remove operations leave behind. The fixture supplies
 * a Linux file system and a store aimed at a directory that does not exist yet, so each test first
 * shapes that directory and then calls the store. A parameterized suite puts unacceptable objects
 * at that path and expects a refusal with no side effects. The last tests wrap the same file
 * system in a fault injector to follow a save or removal whose final step fails. Root is needed
 * throughout, because the accepted directory is owned by root.
 */
#include "lifecycle/StateStore.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <ostream>

#include "platform/linux/LinuxFactories.hpp"
#include "support/TempDir.hpp"
#include "support/TestPlatform.hpp"

namespace kolvex {
namespace {

namespace fs = std::filesystem;

// Refusals are compared as whole errors built from these texts, so a change of wording in the
// store must be repeated here.
constexpr const char* kSaveRefused =
    "The blocker's state directory must be owned by root with private permissions.";
constexpr const char* kLoadRefused = "The blocker's state directory has unsafe permissions.";

// Each call returns equal values, so a test can save one copy and compare what it loads with a
// fresh one.
BlockState sampleState() {
  BlockState state;
  state.commitment.id = "6F1C2A4E-9B1D-4C55-8E0A-3D2B1C4E5F60";
  state.commitment.domains = {"example.com"};
  state.commitment.until = 800000000;
  state.owner = 501;
  state.addresses = {"192.0.2.1"};
  state.token = "12";
  state.boot = 1700000000;
  return state;
}

// Uses lstat so that a symbolic link reports its own mode, not its target's. The mask drops the
// file type but keeps the set-id and sticky bits: 01700 stays distinct from 0700.
mode_t modeOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

class StateStoreTest : public testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: the store requires a root-owned directory";
  }

  // A private directory as the service would have made it, holding a stored block.
  void makePrivateDirectoryWithState(const fs::path& path) {
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
    // mkdir's mode is reduced by the umask, while chmod sets exactly 0700.
    ASSERT_EQ(::chmod(path.c_str(), 0700), 0);
    StateStore store(*files, path);
    ASSERT_TRUE(store.saveState(sampleState()).has_value());
  }

  // Declaration order matters: directory is built from temp, and store from files and directory,
  // so each must follow what it uses.
  test::TempDir temp;
  std::shared_ptr<platform::FileSystem> files = platform::makeLinuxFileSystem();
  fs::path directory = temp / "KolvexTarnlock";
  StateStore store{*files, directory};
};

TEST_F(StateStoreTest, FirstSaveCreatesThePrivateDirectoryAndLoadsBack) {
  ASSERT_TRUE(store.saveState(sampleState()).has_value());
  EXPECT_EQ(modeOf(directory), 0700u);
  EXPECT_EQ(modeOf(directory / "state.json"), 0600u);
  // Only the file itself: the temporary file of the atomic write is gone.
  EXPECT_EQ(std::distance(fs::directory_iterator(directory), fs::directory_iterator()), 1);

  auto loaded = store.loadState();
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message;
  // The outer result tells whether loading worked, the inner optional whether a record was there.
  // Both must hold before the double dereference.
  ASSERT_TRUE(loaded->has_value());
  EXPECT_EQ(**loaded, sampleState());
}

TEST_F(StateStoreTest, SaveOverAFileWithMode0644LeavesItPrivate) {
  makePrivateDirectoryWithState(directory);
  ASSERT_EQ(::chmod((directory / "state.json").c_str(), 0644), 0);
  BlockState changed = sampleState();
  // Makes the new record differ from the stored one, so the final comparison fails if the old
  // content survived. It also covers a record without a token.
  changed.token.reset();
  ASSERT_TRUE(store.saveState(changed).has_value());
  EXPECT_EQ(modeOf(directory / "state.json"), 0600u);
  EXPECT_EQ(**store.loadState(), changed);
}

TEST_F(StateStoreTest, SaveDoesNotCreateMissingParents) {
  // Two levels are absent here. A save may create the last one, but not the parent above it.
  StateStore deep(*files, temp / "missing" / "KolvexTarnlock");
  auto saved = deep.saveState(sampleState());
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().domain, "POSIX");
  EXPECT_FALSE(fs::exists(temp / "missing"));
}

struct UnsafeDirectory {
  // Doubles as the test name suffix, so it must be unique in the table and hold only characters
  // GoogleTest accepts there.
  const char* name;
  // Must return void, since the ASSERT macros inside the lambdas return without a value on
  // failure.
  std::function<void(const fs::path& path, const fs::path& elsewhere)> make;
  // GoogleTest finds this when it prints the parameter, and shows the name in place of raw bytes.
  friend void PrintTo(const UnsafeDirectory& c, std::ostream* out) { *out << c.name; }
};

class StateStoreUnsafe : public StateStoreTest,
                         public testing::WithParamInterface<UnsafeDirectory> {};

TEST_P(StateStoreUnsafe, SaveAndLoadRefuseAndChangeNothing) {
  const fs::path elsewhere = temp / "elsewhere";
  makePrivateDirectoryWithState(elsewhere);
  GetParam().make(directory, elsewhere);
  // symlink_status does not follow links, so this is false for the link case as well as for the
  // regular file.
  const bool isDirectory = fs::is_directory(fs::symlink_status(directory));
  const mode_t before = modeOf(directory);
  const std::string storedBefore = test::readFile(elsewhere / "state.json");

  auto saved = store.saveState(sampleState());
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error(), blockerError(kSaveRefused));
  EXPECT_EQ(modeOf(directory), before);
  // Nothing was placed in a real directory before the save, so a file there could only come from
  // it. Through the link this path reaches the record in elsewhere, which exists rightly and is
  // compared by content below.
  if (isDirectory) {
    EXPECT_FALSE(fs::exists(directory / "state.json"));
  }
  EXPECT_EQ(test::readFile(elsewhere / "state.json"), storedBefore);

  if (!fs::is_regular_file(directory)) {
    // A load that finds no file succeeds even in an unsafe directory, so a decodable record is
    // needed to bring out the refusal. The link case already sees one through its target.
    if (isDirectory) test::writeFile(directory / "state.json", storedBefore);
    auto loaded = store.loadState();
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error(), blockerError(kLoadRefused));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, StateStoreUnsafe,
    testing::Values(UnsafeDirectory{"mode0755",
                                    [](const fs::path& path, const fs::path&) {
                                      ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
                                      // Without this, a umask of 077 would leave 0700 and the case
                                      // would test an acceptable directory.
                                      ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
                                    }},
                    UnsafeDirectory{"stickyBit",
                                    [](const fs::path& path, const fs::path&) {
                                      ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
                                      // Group and others have no access here. The sticky bit alone
                                      // must cause the refusal.
                                      ASSERT_EQ(::chmod(path.c_str(), 01700), 0);
                                    }},
                    UnsafeDirectory{"otherOwner",
                                    [](const fs::path& path, const fs::path&) {
                                      ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
                                      ASSERT_EQ(::chmod(path.c_str(), 0700), 0);
                                      ASSERT_EQ(::chown(path.c_str(), 1234, 0), 0);
                                    }},
                    UnsafeDirectory{"regularFile",
                                    [](const fs::path& path, const fs::path&) {
                                      test::writeFile(path, "not a directory");
                                    }},
                    UnsafeDirectory{"linkToPrivateDirectory",
                                    [](const fs::path& path, const fs::path& elsewhere) {
                                      // The target would be accepted under its own path, so the
                                      // refusal depends on the link being noticed rather than
                                      // followed.
                                      fs::create_directory_symlink(elsewhere, path);
                                    }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StateStoreTest, LoadWithoutAFileFindsNothingWhateverTheDirectory) {
  ASSERT_EQ(::mkdir(directory.c_str(), 0755), 0);
  auto loaded = store.loadState();
  ASSERT_TRUE(loaded.has_value());
  EXPECT_FALSE(loaded->has_value());

  StateStore absent(*files, temp / "absent");
  ASSERT_TRUE(absent.loadState().has_value());
  EXPECT_FALSE(absent.loadState()->has_value());
}

TEST_F(StateStoreTest, LoadPassesOnReadAndDecodeErrors) {
  makePrivateDirectoryWithState(directory);
  // Well-formed JSON that lacks the other fields, so the failure comes from decoding, after the
  // directory check and the read have passed.
  test::writeFile(directory / "state.json", R"({"owner":501})");
  auto undecodable = store.loadState();
  ASSERT_FALSE(undecodable.has_value());
  EXPECT_EQ(undecodable.error().domain, "JSON");

  fs::remove(directory / "state.json");
  // A directory in the file's place makes the read fail even for root, whom removed permission
  // bits would not stop.
  fs::create_directory(directory / "state.json");
  auto unreadable = store.loadState();
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_EQ(unreadable.error().domain, "POSIX");
}

TEST_F(StateStoreTest, RemoveDeletesTheFileAndFailsWhenItIsGone) {
  makePrivateDirectoryWithState(directory);
  ASSERT_TRUE(store.removeStateFile().has_value());
  EXPECT_FALSE(fs::exists(directory / "state.json"));
  EXPECT_TRUE(fs::is_directory(directory));

  auto again = store.removeStateFile();
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().domain, "POSIX");
  EXPECT_EQ(again.error().code, ENOENT);
}

// Each step that makes a change durable is part of the operation: its failure is reported, and a
// first save that fails leaves no record that a restart would apply.
TEST_F(StateStoreTest, DirectorySyncFailuresAreReported) {
  using Op = test::FaultyFileSystem::Operation;
  test::FaultyFileSystem faulty(files);
  StateStore faultyStore(faulty, directory);

  // The fault strikes once the rename is done, so the new file is already in place when the error
  // arises. The store has to take it away again for the check below to hold.
  faulty.failOn(Op::replaceAtomicallyAfterRename, directory / "state.json");
  EXPECT_EQ(faultyStore.saveState(sampleState()).error(), test::FaultyFileSystem::injectedError());
  EXPECT_FALSE(fs::exists(directory / "state.json"));

  faulty.heal(Op::replaceAtomicallyAfterRename, directory / "state.json");
  ASSERT_TRUE(faultyStore.saveState(sampleState()).has_value());
  faulty.failOn(Op::syncDirectory, directory);
  EXPECT_EQ(faultyStore.removeStateFile().error(), test::FaultyFileSystem::injectedError());
}

// A removal that took place but could not be made durable is finished by syncing again; a file
// gone by someone else's hand still fails the removal.
TEST_F(StateStoreTest, RemovalWhoseDirectorySyncFailedIsFinishedByTheNextAttempt) {
  using Op = test::FaultyFileSystem::Operation;
  test::FaultyFileSystem faulty(files);
  StateStore faultyStore(faulty, directory);
  ASSERT_TRUE(faultyStore.saveState(sampleState()).has_value());

  faulty.failOn(Op::syncDirectory, directory);
  EXPECT_EQ(faultyStore.removeStateFile().error(), test::FaultyFileSystem::injectedError());
  EXPECT_FALSE(fs::exists(directory / "state.json"));
  // The file is already gone, yet the sync error returns instead of ENOENT: the store remembers
  // the unfinished removal and retries the sync.
  EXPECT_EQ(faultyStore.removeStateFile().error(), test::FaultyFileSystem::injectedError())
      << "still not durable";
  faulty.heal(Op::syncDirectory, directory);
  EXPECT_TRUE(faultyStore.removeStateFile().has_value());
  // The successful sync ended the pending removal, so a missing file is an error again.
  EXPECT_EQ(faultyStore.removeStateFile().error().code, ENOENT) << "nothing left to finish";

  // A new record, then removed by someone else after an unfinished removal of the old one.
  faulty.failOn(Op::syncDirectory, directory);
  // Succeeds with the fault still armed, so this save does not depend on the failing operation;
  // the removal after it does.
  ASSERT_TRUE(faultyStore.saveState(sampleState()).has_value());
  ASSERT_FALSE(faultyStore.removeStateFile().has_value());
  faulty.heal(Op::syncDirectory, directory);
  // This save must also end the pending removal. If that survived, the last call would merely sync
  // and report success for a file the store did not delete.
  ASSERT_TRUE(faultyStore.saveState(sampleState()).has_value());
  fs::remove(directory / "state.json");
  EXPECT_EQ(faultyStore.removeStateFile().error().code, ENOENT);
}

}  // namespace
}  // namespace kolvex
