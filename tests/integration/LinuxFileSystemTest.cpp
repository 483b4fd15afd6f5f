/*
 * Exercises the FileSystem from makeLinuxFileSystem on real files in a fresh temporary directory
 * per test. The tests arrange files, links and modes with direct system calls or the standard
 * library, call one operation, and check the result independently through lstat and directory
 * listings. They pin down exact modes under an awkward umask, the refusal to follow links, the
 * absence of leftover files after a replacement, and the error code and text callers receive.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "platform/linux/LinuxFactories.hpp"
#include "support/TempDir.hpp"

namespace kolvex::platform {
namespace {

namespace fs = std::filesystem;

// Looks at the entry itself, not a link's target, and keeps the set-id and sticky bits along with
// the nine permission bits.
std::uint32_t modeOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

std::vector<std::string> entriesOf(const fs::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no fixed order, so sorting makes the list comparable.
  std::sort(names.begin(), names.end());
  return names;
}

class LinuxFileSystem : public testing::Test {
 protected:
  test::TempDir dir_;
  std::shared_ptr<FileSystem> files_ = makeLinuxFileSystem();
};

TEST_F(LinuxFileSystem, WriteNewFileCreatesPrivateFileAndNeverReplaces) {
  const auto fresh = dir_ / "fresh";
  ASSERT_TRUE(files_->writeNewFile(fresh, "bytes"));
  EXPECT_EQ(test::readFile(fresh), "bytes");
  EXPECT_EQ(modeOf(fresh), 0600u);

  const auto existing = dir_ / "existing";
  test::writeFile(existing, "old");
  const auto target = dir_ / "target";
  test::writeFile(target, "target");
  const auto link = dir_ / "link";
  fs::create_symlink(target, link);
  // The link points at a name that does not exist. A plain create would follow it and make the
  // file "nowhere", which the last check of this test rules out.
  const auto dangling = dir_ / "dangling";
  fs::create_symlink(dir_ / "nowhere", dangling);

  // A regular file, a link to a file and a link to nothing are all refused with EEXIST, and the
  // message names the path asked for, not the link's target.
  for (const auto& path : {existing, link, dangling}) {
    const auto written = files_->writeNewFile(path, "new");
    ASSERT_FALSE(written) << path;
    EXPECT_EQ(written.error(), posixError(EEXIST, "create " + path.string()));
  }
  EXPECT_EQ(test::readFile(existing), "old");
  EXPECT_EQ(test::readFile(target), "target");
  EXPECT_FALSE(fs::exists(dir_ / "nowhere"));
}

TEST_F(LinuxFileSystem, ReplaceAtomicallyLeavesOnlyTheNewPrivateFile) {
  const auto state = dir_ / "state.json";
  // Longer than the new content, so old bytes left behind by an overwrite without truncation would
  // show up.
  test::writeFile(state, "old content that is longer");
  // Differs from the mode asked for below, so 0600 can only come from the call and not from the
  // old file.
  ASSERT_EQ(::chmod(state.c_str(), 0644), 0);

  ASSERT_TRUE(files_->replaceAtomically(state, "{}", 0600));

  EXPECT_EQ(test::readFile(state), "{}");
  EXPECT_EQ(modeOf(state), 0600u);
  EXPECT_EQ(entriesOf(dir_.path()), std::vector<std::string>{"state.json"});
}

TEST_F(LinuxFileSystem, ReplaceAtomicallyGivesTheModeWhateverTheUmask) {
  const auto state = dir_ / "state.json";
  // With this umask a plain create with 0640 would end up as 0400, so the mode has to be set
  // explicitly after creation. The umask belongs to the whole process and is therefore put back
  // before any assertion can leave the test.
  const auto previous = ::umask(0277);
  const auto replaced = files_->replaceAtomically(state, "{}", 0640);
  ::umask(previous);

  ASSERT_TRUE(replaced);
  EXPECT_EQ(modeOf(state), 0640u);
}

TEST_F(LinuxFileSystem, SyncNeedsNoWriteAccess) {
  const auto readOnly = dir_ / "read-only";
  test::writeFile(readOnly, "bytes");
  ASSERT_EQ(::chmod(readOnly.c_str(), 0444), 0);
  ASSERT_TRUE(files_->syncFile(readOnly));
  ASSERT_TRUE(files_->syncDirectory(dir_.path()));

  const auto missing = dir_ / "missing";
  EXPECT_EQ(files_->syncFile(missing).error(), posixError(ENOENT, "open " + missing.string()));
  // A regular file handed to syncDirectory is an error and is not quietly synced as a file.
  EXPECT_EQ(files_->syncDirectory(readOnly).error().code, ENOTDIR);
}

TEST_F(LinuxFileSystem, ReplaceAtomicallyFailureLeavesTheOldFile) {
  const auto state = dir_ / "state.json";
  fs::create_directory(state);  // rename of a file onto a directory fails

  const auto replaced = files_->replaceAtomically(state, "{}", 0600);

  ASSERT_FALSE(replaced);
  // The error of the failed rename reaches the caller. The listing below shows that the temporary
  // file was removed all the same.
  EXPECT_EQ(replaced.error().code, EISDIR);
  EXPECT_TRUE(fs::is_directory(state));
  EXPECT_EQ(entriesOf(dir_.path()), std::vector<std::string>{"state.json"});
}

TEST_F(LinuxFileSystem, AttributesDescribeTheEntryItself) {
  const auto directory = dir_ / "private";
  ASSERT_TRUE(files_->createDirectory(directory, 0700));
  const auto link = dir_ / "link";
  fs::create_symlink(directory, link);
  const auto file = dir_ / "file";
  test::writeFile(file, "");
  // Includes the sticky bit, to show that attributes reports more than the nine permission bits.
  ASSERT_EQ(::chmod(file.c_str(), 01755), 0);

  const auto ofDirectory = files_->attributes(directory);
  ASSERT_TRUE(ofDirectory);
  EXPECT_EQ(ofDirectory->type, FileType::directory);
  EXPECT_EQ(ofDirectory->mode, 0700u);
  EXPECT_EQ(ofDirectory->owner, ::geteuid());
  // The link leads to a directory, so an implementation that followed it would report directory
  // here.
  EXPECT_EQ(files_->attributes(link)->type, FileType::symlink);
  EXPECT_EQ(files_->attributes(file)->type, FileType::regular);
  EXPECT_EQ(files_->attributes(file)->mode, 01755u);
  EXPECT_TRUE(files_->exists(link));
  EXPECT_EQ(files_->attributes(dir_ / "missing").error().code, ENOENT);
}

TEST_F(LinuxFileSystem, CreateDirectoryGetsExactlyTheModeAskedFor) {
  // This umask would cut 0755 down to 0700 if the mode were only passed to mkdir.
  const auto previous = ::umask(077);
  const auto created = files_->createDirectory(dir_ / "shared", 0755);
  ::umask(previous);

  ASSERT_TRUE(created);
  EXPECT_EQ(modeOf(dir_ / "shared"), 0755u);
  // An existing directory is an error, even for a caller that only wants it to be there, and
  // missing parents are not created.
  EXPECT_EQ(files_->createDirectory(dir_ / "shared", 0700).error().code, EEXIST);
  EXPECT_EQ(files_->createDirectory(dir_ / "no" / "parent", 0700).error().code, ENOENT);
}

TEST_F(LinuxFileSystem, ModeChangesDoNotFollowLinks) {
  const auto target = dir_ / "target";
  test::writeFile(target, "");
  ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
  const auto link = dir_ / "link";
  fs::create_symlink(target, link);

  // ELOOP is what Linux gives when a link is met where following is forbidden. Both calls must
  // stop there, and the target's mode shows that nothing passed through.
  EXPECT_EQ(files_->setMode(link, 0600).error().code, ELOOP);
  EXPECT_EQ(files_->setAttributes(link, 0600, 0, 0).error().code, ELOOP);
  EXPECT_EQ(modeOf(target), 0644u);
}

TEST_F(LinuxFileSystem, ErrorsNameTheOperationAndPath) {
  const auto missing = dir_ / "missing";
  EXPECT_EQ(files_->readFile(missing).error(), posixError(ENOENT, "open " + missing.string()));
  EXPECT_EQ(files_->remove(missing).error(), posixError(ENOENT, "remove " + missing.string()));
  // A rename names both paths, since either of them may be the cause.
  EXPECT_EQ(files_->rename(missing, dir_ / "b").error(),
            posixError(ENOENT, "rename " + missing.string() + " to " + (dir_ / "b").string()));
  EXPECT_FALSE(files_->exists(missing));
}

}  // namespace
}  // namespace kolvex::platform
