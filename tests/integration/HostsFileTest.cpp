/*
 * Runs updateHostsFile against real files in a temporary directory and checks content, inode,
 * mode, owner, leftover files and the cache flush commands that were run. The HostsFile fixture
 * builds a Platform whose file system is a FaultyFileSystem: calls go on to the Linux
 * implementation unless a test has named that step as the failing one. A test puts the hosts file
 * in place, names a failing step if it wants one, calls updateHostsFile and then looks at the
 * directory and the recorded tool runs. Everything here is skipped without root, because files are
 * given to other owners.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fcntl.h>

#include <cerrno>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "enforcement/HostsSection.hpp"
#include "platform/linux/LinuxFactories.hpp"
#include "support/RecordingTools.hpp"
#include "support/TempDir.hpp"
#include "support/UnitConfinement.hpp"

namespace kolvex {
namespace {

namespace fs = std::filesystem;

// Fixed, so that the temporary file's name is known in advance: ".kolvex-hosts-" followed by this
// text.
const std::string kUuid = "6F1C3A52-0B7E-4D8A-9C21-5E4F3B2A1D00";
const std::string kIncomplete = "Kolvex's hosts section is incomplete; no changes were made.";
// The whole section expected for the single domain a.test: the bare name and its www form, each
// with an IPv4 and an IPv6 line, so four lines between the markers. It ends in a newline, which
// lets tests append it to other text and compare whole files.
const std::string kSectionA =
    "# BEGIN KOLVEX TARNLOCK\n0.0.0.0 a.test\n:: a.test\n0.0.0.0 www.a.test\n:: www.a.test\n"
    "# END KOLVEX TARNLOCK\n";

// The real file system, with one chosen step failing. A failing write still creates the file,
// as a write that runs out of space half way does.
class FaultyFileSystem final : public platform::FileSystem {
 public:
  // Name of the method that is to fail. An empty optional equals no name, so then every call goes
  // through. Only attributes, writeNewFile, setAttributes, syncFile, syncDirectory and rename look
  // at it; any other name has no effect.
  std::optional<std::string> failing;
  // Paths given to writeNewFile in call order, recorded before the outcome is known, so a failed
  // write is listed too.
  std::vector<fs::path> newFiles;

  // Tests compare against this same value, which shows whether the caller passed the error on
  // unchanged or put its own message in its place.
  static Error injected() { return Error{"POSIX", EIO, "injected failure"}; }

  Result<std::string> readFile(const fs::path& path) override { return real_->readFile(path); }
  bool exists(const fs::path& path) override { return real_->exists(path); }
  Result<platform::FileAttributes> attributes(const fs::path& path) override {
    if (failing == "attributes") return fail(injected());
    return real_->attributes(path);
  }
  Result<void> createDirectory(const fs::path& path, std::uint32_t mode) override {
    return real_->createDirectory(path, mode);
  }
  Result<void> writeNewFile(const fs::path& path, std::string_view bytes) override {
    newFiles.push_back(path);
    if (failing != "writeNewFile") return real_->writeNewFile(path, bytes);
    // Of 100 bytes, 50 reach the disk. The partial file stays behind, so the caller has something
    // to clean up. If even this write fails, its own error is returned, not the injected one.
    auto written = real_->writeNewFile(path, bytes.substr(0, bytes.size() / 2));
    return written ? fail(injected()) : written;
  }
  Result<void> setAttributes(const fs::path& path, std::uint32_t mode, std::uint32_t owner,
                             std::uint32_t group) override {
    if (failing == "setAttributes") return fail(injected());
    return real_->setAttributes(path, mode, owner, group);
  }
  Result<void> setMode(const fs::path& path, std::uint32_t mode) override {
    return real_->setMode(path, mode);
  }
  Result<void> syncFile(const fs::path& path) override {
    if (failing == "syncFile") return fail(injected());
    return real_->syncFile(path);
  }
  Result<void> syncDirectory(const fs::path& path) override {
    if (failing == "syncDirectory") return fail(injected());
    return real_->syncDirectory(path);
  }
  Result<void> rename(const fs::path& from, const fs::path& to) override {
    if (failing == "rename") return fail(injected());
    return real_->rename(from, to);
  }
  Result<void> remove(const fs::path& path) override { return real_->remove(path); }
  // Goes to the real object in one call, so the steps inside it are neither recorded in newFiles
  // nor open to the injected failure.
  Result<void> replaceAtomically(const fs::path& path, std::string_view bytes,
                                 std::uint32_t mode) override {
    return real_->replaceAtomically(path, bytes, mode);
  }

 private:
  std::shared_ptr<platform::FileSystem> real_ = platform::makeLinuxFileSystem();
};

// Uses lstat, so a symbolic link is described itself and not its target. On failure the test is
// marked failed and a zeroed struct comes back.
struct stat statOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info;
}

// The order of a directory iteration is unspecified. That does no harm here, because the results
// are compared with one name or with none.
std::vector<std::string> entriesOf(const fs::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

class HostsFile : public testing::Test {
 protected:
  void SetUp() override {
    // The skip returns from SetUp at once, and the test body then does not run, so the members
    // below may stay unset.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand files to other owners";
    // Only the directory is made. Each test decides whether a file, a link or nothing stands at
    // the hosts path.
    fs::create_directories(etc_);
    platform_.paths.hostsFile = hosts_;
    platform_.paths.dscacheutil = tools_.install("dscacheutil");
    platform_.paths.killall = tools_.install("killall");
    platform_.newUuid = [] { return kUuid; };
    // The fixture and the platform share this object, so setting files_->failing later in a test
    // still takes effect.
    platform_.files = files_;
    platform_.tools = platform::makeLinuxToolLauncher();
  }

  // A hosts file that belongs to someone other than root, with a mode other than the default.
  void writeHosts(const std::string& text) {
    test::writeFile(hosts_, text);
    // chown takes plain numbers, so no account with these ids has to exist. User and group differ,
    // which would expose a mix-up of the two.
    ASSERT_EQ(::chown(hosts_.c_str(), 1234, 5678), 0);
    ASSERT_EQ(::chmod(hosts_.c_str(), 0640), 0);
  }

  // Vectors compare in order, so a match also means that dscacheutil ran before killall and that
  // each ran exactly once.
  const std::vector<test::RecordedRun> flushRuns = {{"dscacheutil", {"-flushcache"}, {}},
                                                    {"killall", {"-HUP", "mDNSResponder"}, {}}};

  // Must stay the first member: etc_, hosts_ and tools_ are initialised from it, and members are
  // initialised in order of declaration.
  test::TempDir dir_;
  fs::path etc_ = dir_ / "etc";
  fs::path hosts_ = etc_ / "hosts";
  test::RecordingTools tools_{dir_ / "tools"};
  std::shared_ptr<FaultyFileSystem> files_ = std::make_shared<FaultyFileSystem>();
  platform::Platform platform_;
};

TEST_F(HostsFile, ReplacedAtomicallyKeepingModeAndOwner) {
  // The text has no final newline on purpose. The expected result below has one before the
  // section, so the begin marker does not run into the localhost line.
  writeHosts("127.0.0.1 localhost");
  const auto before = statOf(hosts_);

  ASSERT_TRUE(updateHostsFile(platform_, {"a.test"}));

  EXPECT_EQ(test::readFile(hosts_), "127.0.0.1 localhost\n" + kSectionA);
  const auto after = statOf(hosts_);
  EXPECT_NE(after.st_ino, before.st_ino);  // a new file renamed into place, not a rewrite
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  EXPECT_EQ(after.st_uid, 1234u);
  EXPECT_EQ(after.st_gid, 5678u);
  // The temporary file lies beside the hosts file, since a rename is atomic only within one file
  // system. The check after this one shows that it is gone again.
  EXPECT_EQ(files_->newFiles, std::vector<fs::path>{etc_ / (".kolvex-hosts-" + kUuid)});
  EXPECT_EQ(entriesOf(etc_), std::vector<std::string>{"hosts"});
  EXPECT_EQ(tools_.runs(), flushRuns);
}

// The text is read through the link, but the target's owner 1234:5678 is not carried over: the new
// file belongs to root with mode 0644. The target itself must keep its old text.
TEST_F(HostsFile, LinkAtTheHostsPathIsReplacedByAFileOnlyRootMayWrite) {
  const auto target = dir_ / "hosts.real";
  test::writeFile(target, "127.0.0.1 localhost\n");
  ASSERT_EQ(::chown(target.c_str(), 1234, 5678), 0);
  fs::create_symlink(target, hosts_);

  ASSERT_TRUE(updateHostsFile(platform_, {"a.test"}));

  const auto after = statOf(hosts_);
  EXPECT_TRUE(S_ISREG(after.st_mode));
  EXPECT_EQ(after.st_mode & 07777, 0644u);
  EXPECT_EQ(after.st_uid, 0u);
  EXPECT_EQ(after.st_gid, 0u);
  EXPECT_EQ(test::readFile(hosts_), "127.0.0.1 localhost\n" + kSectionA);
  EXPECT_EQ(test::readFile(target), "127.0.0.1 localhost\n");
}

struct UnchangedCase {
  const char* name;
  std::string text;
  std::vector<std::string> domains;
  friend void PrintTo(const UnchangedCase& c, std::ostream* out) { *out << c.name; }
};

class HostsFileUnchanged : public HostsFile, public testing::WithParamInterface<UnchangedCase> {};

TEST_P(HostsFileUnchanged, IsNotRewrittenButCachesAreFlushed) {
  writeHosts(GetParam().text);
  // A day in the past, so that a rewrite during the test would change the time visibly, however
  // coarse the file system's timestamps are.
  const auto oldTime = fs::file_time_type::clock::now() - std::chrono::hours(24);
  fs::last_write_time(hosts_, oldTime);
  const auto before = statOf(hosts_);

  ASSERT_TRUE(updateHostsFile(platform_, GetParam().domains));

  const auto after = statOf(hosts_);
  // The inode would reveal a file renamed into place, the modification time below a rewrite in
  // place. Both are needed to show that nothing was written.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(fs::last_write_time(hosts_), oldTime);
  EXPECT_EQ(test::readFile(hosts_), GetParam().text);
  EXPECT_TRUE(files_->newFiles.empty());
  EXPECT_EQ(tools_.runs(), flushRuns);
}

// In the first case there is nothing to add or remove. In the second the section already equals
// what a.test produces.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostsFileUnchanged,
    testing::Values(UnchangedCase{"NoSectionNoDomains", "127.0.0.1 x\n", {}},
                    UnchangedCase{"SameDomainsAgain", "127.0.0.1 x\n" + kSectionA, {"a.test"}}),
    [](const auto& info) { return std::string(info.param.name); });

struct FailureCase {
  const char* name;
  std::string text;                    // the hosts file; "-" for none
  std::optional<std::string> failing;  // the file-system step that fails
  Error error;                         // "ETC" stands for the directory of the hosts file
  friend void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }
};

class HostsFileFailure : public HostsFile, public testing::WithParamInterface<FailureCase> {};

TEST_P(HostsFileFailure, LeavesTheOldFileAndNoTemporaryFile) {
  const auto& c = GetParam();
  if (c.text != "-") writeHosts(c.text);
  files_->failing = c.failing;

  // All cases ask for the same domain, so the outcome depends only on the starting text and the
  // failing step.
  const auto result = updateHostsFile(platform_, {"a.test"});

  ASSERT_FALSE(result);
  auto expected = c.error;
  // The temporary directory is not known when the cases are listed, so the path is filled in here:
  // "open ETC/hosts" becomes "open " plus the real path of the hosts file. Only the first "ETC" is
  // replaced, and messages without it stay as they are.
  if (const auto at = expected.message.find("ETC"); at != std::string::npos) {
    expected.message.replace(at, 3, etc_.string());
  }
  EXPECT_EQ(result.error(), expected);
  if (c.text != "-") {
    EXPECT_EQ(test::readFile(hosts_), c.text);
    EXPECT_EQ(statOf(hosts_).st_uid, 1234u);
    EXPECT_EQ(entriesOf(etc_), std::vector<std::string>{"hosts"});
  } else {
    EXPECT_TRUE(entriesOf(etc_).empty());
  }
  // A failed update must not go on to flush the caches.
  EXPECT_TRUE(tools_.runs().empty());
}

const std::string kOld = "127.0.0.1 localhost\n# keep me\n";

// The first three cases fail because of the file itself: it is absent, it holds the byte E9
// without the continuation bytes UTF-8 requires, or its begin marker has no end marker. The others
// fail at an injected step, and of these only the rename is reported with a message of its own.
// The directory sync is not listed, because by then the new file is already in place.
INSTANTIATE_TEST_SUITE_P(
    Steps, HostsFileFailure,
    testing::Values(FailureCase{"Missing", "-", std::nullopt, posixError(ENOENT, "open ETC/hosts")},
                    FailureCase{"NotUtf8", "127.0.0.1 caf\xE9\n", std::nullopt,
                                posixError(EILSEQ, "read ETC/hosts")},
                    FailureCase{"Incomplete", kOld + "# BEGIN KOLVEX TARNLOCK\n", std::nullopt,
                                blockerError(kIncomplete)},
                    FailureCase{"Attributes", kOld, "attributes", FaultyFileSystem::injected()},
                    FailureCase{"Write", kOld, "writeNewFile", FaultyFileSystem::injected()},
                    FailureCase{"SetAttributes", kOld, "setAttributes",
                                FaultyFileSystem::injected()},
                    FailureCase{"Sync", kOld, "syncFile", FaultyFileSystem::injected()},
                    FailureCase{"Rename", kOld, "rename",
                                blockerError("Couldn't atomically update the hosts file.")}),
    [](const auto& info) { return std::string(info.param.name); });

// Here an error does not mean that the old file is still there: the new content is visible and no
// temporary file remains, yet the caller is told of the failure.
TEST_F(HostsFile, DirectoryIsSyncedAfterTheRename) {
  writeHosts(kOld);
  files_->failing = "syncDirectory";

  const auto result = updateHostsFile(platform_, {"a.test"});

  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), FaultyFileSystem::injected());
  EXPECT_EQ(test::readFile(hosts_), kOld + kSectionA);  // the sync comes after the rename
  EXPECT_EQ(entriesOf(etc_), std::vector<std::string>{"hosts"});
}

// The service unit leaves root without CAP_DAC_OVERRIDE: it may change owners and modes, but may
// not open for writing a file that its mode or owner keeps it from writing.
struct ConfinedCase {
  const char* name;
  mode_t mode;
  uid_t owner;
  gid_t group;
  friend void PrintTo(const ConfinedCase& c, std::ostream* out) { *out << c.name; }
};

class HostsFileUnderTheUnit : public HostsFile, public testing::WithParamInterface<ConfinedCase> {
 protected:
  // Returns an empty string on success and the reason otherwise, so that comparing with "" prints
  // the reason when a test fails.
  std::string updateConfined(const std::vector<std::string>& domains) {
    const auto capabilities = test::unitCapabilities();
    // A missing capability set comes back as a failure text, so the test fails instead of passing
    // without confinement.
    if (!capabilities) return "the unit names no capability set this test knows";
    return test::runWithCapabilities(*capabilities, [&]() -> std::string {
      // Proof that the child is confined: the hosts file itself cannot be opened for writing.
      if (::open(hosts_.c_str(), O_WRONLY | O_CLOEXEC) >= 0 || errno != EACCES) {
        return "the child may still write a file it does not own";
      }
      const auto updated = updateHostsFile(platform_, domains);
      return updated ? "" : updated.error().message;
    });
  }
};

// Adds the section and takes it out again, each time confined. The second result must equal the
// starting text byte for byte, and mode and owner must survive both replacements.
TEST_P(HostsFileUnderTheUnit, BlockIsAppliedAndRemoved) {
  const auto& c = GetParam();
  test::writeFile(hosts_, kOld);
  ASSERT_EQ(::chown(hosts_.c_str(), c.owner, c.group), 0);
  ASSERT_EQ(::chmod(hosts_.c_str(), c.mode), 0);

  ASSERT_EQ(updateConfined({"a.test"}), "");
  EXPECT_EQ(test::readFile(hosts_), kOld + kSectionA);
  ASSERT_EQ(updateConfined({}), "");
  EXPECT_EQ(test::readFile(hosts_), kOld);

  const auto after = statOf(hosts_);
  EXPECT_EQ(after.st_mode & 07777, c.mode);
  EXPECT_EQ(after.st_uid, c.owner);
  EXPECT_EQ(after.st_gid, c.group);
  EXPECT_EQ(entriesOf(etc_), std::vector<std::string>{"hosts"});
}

// Without CAP_DAC_OVERRIDE the mode bits count for root too. 0444 gives even the owner no write
// access, 0644 under owner 1234 leaves root only the read bit for others, and 0600 under that
// owner gives root no access through the mode bits.
INSTANTIATE_TEST_SUITE_P(Modes, HostsFileUnderTheUnit,
                         testing::Values(ConfinedCase{"ReadOnly", 0444, 0, 0},
                                         ConfinedCase{"OtherOwner", 0644, 1234, 5678},
                                         ConfinedCase{"OtherOwnerPrivate", 0600, 1234, 5678}),
                         [](const auto& info) { return std::string(info.param.name); });

// The update counts as successful although both tools report failure, and the second is still run
// after the first has failed.
TEST_F(HostsFile, FlushFailuresAreIgnored) {
  writeHosts("127.0.0.1 localhost\n");
  tools_.answer("dscacheutil", {"-flushcache"}, 1);
  tools_.answer("killall", {"-HUP", "mDNSResponder"}, 1, "no process found\n");

  ASSERT_TRUE(updateHostsFile(platform_, {"a.test"}));

  EXPECT_EQ(test::readFile(hosts_), "127.0.0.1 localhost\n" + kSectionA);
  EXPECT_EQ(tools_.runs(), flushRuns);
}

TEST_F(HostsFile, FlushToolThatCannotStartIsIgnored) {
  writeHosts("127.0.0.1 localhost\n" + kSectionA);
  // The parent directory does not exist either, so there is nothing to start at this path.
  platform_.paths.dscacheutil = (dir_ / "missing" / "dscacheutil").string();

  ASSERT_TRUE(updateHostsFile(platform_, {}));

  EXPECT_EQ(test::readFile(hosts_), "127.0.0.1 localhost\n");
  // Only killall is recorded: a first tool that cannot start does not keep the second from
  // running.
  EXPECT_EQ(tools_.runs(), std::vector<test::RecordedRun>{flushRuns[1]});
}

}  // namespace
}  // namespace kolvex
