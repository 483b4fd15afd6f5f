/*
 * Checks who may talk to the service in three stages: parsing the requirement text, judging an
 * executable by its path, owners, modes and signature, and verifying a connected socket peer. The
 * file cases sign copies of a test client, mostly under directories that only root can write, and
 * spoil one property so that the stated reason can be matched. The connected cases run such a copy
 * as nobody and watch with inotify if its file gets opened. Tests on files need root, because they
 * change owners and switch users.
 */
#include "service/PeerRequirement.hpp"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <ostream>

#include "service/PeerCredentials.hpp"
#include "support/ChildProcess.hpp"
#include "support/SignedPeers.hpp"
#include "support/TempDir.hpp"

namespace kolvex {
namespace {

namespace fs = std::filesystem;

struct ParseCase {
  const char* name;
  std::string text;
  std::optional<PeerRequirement> expected;
  friend void PrintTo(const ParseCase& c, std::ostream* out) { *out << c.name; }
};

class PeerRequirementParse : public testing::TestWithParam<ParseCase> {};

// Compares the whole optional, so a case fails both when bad text parses and when good text gives
// another identifier or team.
TEST_P(PeerRequirementParse, OnlyTheExactFormParses) {
  EXPECT_EQ(parsePeerRequirement(GetParam().text), GetParam().expected);
}

// Ends just before the team clause. Cases built on it differ only in their tail, so a refusal
// there comes from the team part.
const std::string kPrefix = "anchor apple generic and identifier \"com.orvane.kolvexapp\"";

// The closing quote of the team has to end the text, so a trailing space and an added "or true"
// both fail. Spacing and letter case count as well. An empty team between quotes still parses, as
// an empty string, so a caller can't take a parsed requirement as proof of a named team.
INSTANTIATE_TEST_SUITE_P(
    Table, PeerRequirementParse,
    testing::Values(
        ParseCase{"Exact", kPrefix + " and certificate leaf[subject.OU] = \"ABCDE12345\"",
                  PeerRequirement{"com.orvane.kolvexapp", "ABCDE12345"}},
        ParseCase{"EmptyTeam", kPrefix + " and certificate leaf[subject.OU] = \"\"",
                  PeerRequirement{"com.orvane.kolvexapp", ""}},
        ParseCase{"TrailingText", kPrefix + " and certificate leaf[subject.OU] = \"T\" or true",
                  std::nullopt},
        ParseCase{"TrailingSpace", kPrefix + " and certificate leaf[subject.OU] = \"T\" ",
                  std::nullopt},
        ParseCase{"QuoteInsideTeam", kPrefix + " and certificate leaf[subject.OU] = \"T\"\"",
                  std::nullopt},
        ParseCase{"UnquotedTeam", kPrefix + " and certificate leaf[subject.OU] = T", std::nullopt},
        ParseCase{"NoTeamClause", kPrefix, std::nullopt},
        ParseCase{"DoubleSpace", kPrefix + " and certificate leaf[subject.OU]  = \"T\"",
                  std::nullopt},
        ParseCase{
            "OtherCase",
            "Anchor apple generic and identifier \"x\" and certificate leaf[subject.OU] = \"T\"",
            std::nullopt},
        ParseCase{"OtherClause",
                  "anchor apple and identifier \"x\" and certificate leaf[subject.OU] = \"T\"",
                  std::nullopt},
        ParseCase{"Empty", "", std::nullopt}),
    [](const auto& info) { return info.param.name; });

// A signed copy of the test client in `directory`.
fs::path signedCopy(const fs::path& directory, const std::optional<std::string>& identifier,
                    const std::string& team) {
  fs::create_directories(directory);
  const fs::path copy = directory / "client";
  fs::copy_file(test::builtProgram("tests/integration/host/kolvex-test-client"), copy,
                fs::copy_options::overwrite_existing);
  ::chmod(copy.c_str(), 0755);
  // Signs the copy and leaves the built program alone. Without an identifier the copy ends up with
  // no signature section, which the Unsigned case relies on. EXPECT is used because ASSERT can't
  // return from a function that has a result.
  EXPECT_TRUE(test::codesign(copy, identifier, team));
  return copy;
}

// Where a case may put its program: a directory chain only root can write, and /tmp.
struct Places {
  fs::path anchored;
  fs::path temporary;
  std::string team;
};

class PeerExecutable : public testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so the bodies may count on anchored_
    // being set.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to own and hand out test files";
    anchored_.emplace();
    ::chmod(temporary_.path().c_str(), 0755);
    places_ = Places{anchored_->path(), temporary_.path(), test::buildTeamIdentifier()};
    requirement_ = PeerRequirement{"com.orvane.kolvexapp", places_.team};
  }

  // Filled only after the root check, so a skipped test never creates the directory.
  std::optional<test::AnchoredDir> anchored_;
  // SetUp sets its mode to 0755 so that a client running as nobody can reach the programs and the
  // socket in it.
  test::TempDir temporary_;
  Places places_;
  PeerRequirement requirement_;
};

TEST_F(PeerExecutable, SignedByTheTeamUnderRootOnlyDirectoriesPasses) {
  // The counterpart of the refusals: with nothing spoiled the check has to pass, which shows that
  // a refusal comes from the one thing its case changed.
  const auto client = signedCopy(places_.anchored / "good", "com.orvane.kolvexapp", places_.team);
  const auto checked = checkPeerExecutable(requirement_, client);
  EXPECT_TRUE(checked) << checked.error().message;
}

struct RefusalCase {
  const char* name;
  // Runs inside the test with the fixture's places, because the table is built before any of these
  // directories exist.
  std::function<fs::path(const Places&)> make;
  std::string reason;  // part of the refusal's description
  friend void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }
};

class PeerExecutableRefusal : public PeerExecutable,
                              public testing::WithParamInterface<RefusalCase> {};

TEST_P(PeerExecutableRefusal, IsRefused) {
  const auto path = GetParam().make(places_);
  const auto checked = checkPeerExecutable(requirement_, path);
  // Has to be fatal, since the next statement reads the error, which exists only after a refusal.
  ASSERT_FALSE(checked);
  // Searches for a part of the message because the full text may hold a temporary path that
  // changes from run to run.
  EXPECT_NE(checked.error().message.find(GetParam().reason), std::string::npos)
      << checked.error().message;
}

constexpr const char* kClient = "com.orvane.kolvexapp";

INSTANTIATE_TEST_SUITE_P(
    Table, PeerExecutableRefusal,
    testing::Values(
        RefusalCase{"FileNotOwnedByRoot",
                    [](const Places& p) {
                      auto path = signedCopy(p.anchored / "owner", kClient, p.team);
                      // Only the owner changes. The directories above still belong to root, so the
                      // file itself has to be checked too.
                      EXPECT_EQ(::chown(path.c_str(), test::kNobody, test::kNobody), 0);
                      return path;
                    },
                    "client is not owned by root"},
        RefusalCase{"DirectoryNotOwnedByRoot",
                    [](const Places& p) {
                      auto path = signedCopy(p.anchored / "theirs" / "bin", kClient, p.team);
                      const auto theirs = p.anchored / "theirs";
                      // The change of owner isn't recursive: bin and the client still belong to
                      // root. Only a check that climbs past the immediate parent finds the foreign
                      // directory.
                      EXPECT_EQ(::chown(theirs.c_str(), test::kNobody, test::kNobody), 0);
                      return path;
                    },
                    "theirs is not owned by root"},
        RefusalCase{"UnderGroupWritableDirectory",
                    [](const Places& p) {
                      // The loosened directory is again one level above the program's own, and it
                      // still belongs to root. Mode 0775 adds nothing but the group's write
                      // permission.
                      auto path = signedCopy(p.anchored / "shared" / "bin", kClient, p.team);
                      ::chmod((p.anchored / "shared").c_str(), 0775);
                      return path;
                    },
                    "shared is writable by group or others"},
        RefusalCase{"FileWritableByOthers",
                    [](const Places& p) {
                      // Mode 0757 gives write permission to others but not to the group, so
                      // looking at the group bit alone would miss it.
                      auto path = signedCopy(p.anchored / "open", kClient, p.team);
                      ::chmod(path.c_str(), 0757);
                      return path;
                    },
                    "client is writable by group or others"},
        RefusalCase{"UnderWorldWritableTemporaryDirectory",
                    [](const Places& p) { return signedCopy(p.temporary, kClient, p.team); },
                    " is writable by group or others"},
        RefusalCase{"ThroughASymbolicLink",
                    [](const Places& p) {
                      signedCopy(p.anchored / "real", kClient, p.team);
                      // The directory behind the link passes when named directly. The path has to
                      // fail at the link itself, so links aren't followed even where their target
                      // is fine.
                      fs::create_directory_symlink(p.anchored / "real", p.anchored / "link");
                      return p.anchored / "link" / "client";
                    },
                    "/link: Not a directory"},
        RefusalCase{"DotComponentInPath",
                    [](const Places& p) {
                      signedCopy(p.anchored / "dot", kClient, p.team);
                      // Names the same file as the path without the dot, which would pass. The
                      // refusal rests on the spelling of the path alone.
                      return p.anchored / "dot" / "." / "client";
                    },
                    "is not canonical"},
        RefusalCase{"AnotherIdentifier",
                    [](const Places& p) {
                      // The required identifier is a prefix of this one, so the comparison has to
                      // cover the whole string.
                      return signedCopy(p.anchored / "other-id", "com.orvane.kolvexapp.blocker",
                                        p.team);
                    },
                    "is not signed as com.orvane.kolvexapp."},
        RefusalCase{"AnotherTeam",
                    [](const Places& p) {
                      return signedCopy(p.anchored / "other-team", kClient, "ZZZZZ99999");
                    },
                    "is not signed by team"},
        RefusalCase{"TeamInAnotherCase",
                    [](const Places& p) {
                      // Lowering the letters gives a different team only if the build's team has a
                      // capital letter. The comparison is by exact case.
                      std::string lower = p.team;
                      for (auto& c : lower) c = static_cast<char>(std::tolower(c));
                      return signedCopy(p.anchored / "case", kClient, lower);
                    },
                    "is not signed by team"},
        RefusalCase{
            "Unsigned",
            [](const Places& p) { return signedCopy(p.anchored / "unsigned", std::nullopt, ""); },
            "has no .kolvex_signature section"}),
    [](const auto& info) { return info.param.name; });

// Both copies come from one program, carry the same signature and sit in directories of the same
// kind. What tells them apart is which file the descriptor refers to, and that has to be the one
// at the path.
TEST_F(PeerExecutable, TheRunningExecutableMustBeTheFileAtThePath) {
  const auto good = signedCopy(places_.anchored / "good", kClient, places_.team);
  const auto other = signedCopy(places_.anchored / "other", kClient, places_.team);
  const int sameFile = ::open(good.c_str(), O_RDONLY | O_CLOEXEC);
  const int otherFile = ::open(other.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_TRUE(checkPeerExecutable(requirement_, good, sameFile));
  EXPECT_FALSE(checkPeerExecutable(requirement_, good, otherFile));
  ::close(sameFile);
  ::close(otherFile);
}

// A peer connected from one of the places: the test client asking for the version, and
// whether the service's side of the check opened the client's file.
struct PeerCase {
  const char* name;
  std::function<fs::path(const Places&)> make;
  bool admitted;
};

class ConnectedPeer : public PeerExecutable, public testing::WithParamInterface<PeerCase> {
 protected:
  // The listening socket, bound in the temporary directory.
  int listen() {
    const auto path = temporary_.path() / "socket";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copies at most one byte less than the field holds. The struct starts zeroed, so the path
    // always ends in a null byte.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    // Connecting to a Unix socket on Linux takes write permission on its file, so without this the
    // client running as nobody could be turned away by the file mode.
    EXPECT_EQ(::chmod(path.c_str(), 0666), 0);
    EXPECT_EQ(::listen(fd, 4), 0);
    return fd;
  }
};

// A file that a user serves from a mount of their own can block whoever opens it, so nothing
// may be opened before its path has passed. The client's exec is over before the watch starts.
TEST_P(ConnectedPeer, OnlyAPeerWhosePathPassesHasItsFileOpened) {
  const auto program = GetParam().make(places_);
  // Listening starts before the client does, so its connection can wait in the backlog until
  // accept4 takes it.
  const int listening = listen();
  auto child = test::ChildProcess::start(program.string(),
                                         {(temporary_.path() / "socket").string(), "version"},
                                         {.realUid = test::kNobody, .effectiveUid = test::kNobody});
  ASSERT_GT(child.pid(), 0);
  const int connection = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(connection, 0);
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  // Watches for opens from here on. The descriptor is non-blocking, so the later read returns at
  // once when nothing was opened.
  ASSERT_GE(::inotify_add_watch(watch, program.c_str(), IN_OPEN), 0);

  const auto user = verifiedPeerUser(connection, requirement_);
  std::array<char, 4096> events{};
  // A positive count means at least one open was queued. With no event the read fails instead of
  // waiting, and opened stays false.
  const bool opened = ::read(watch, events.data(), events.size()) > 0;
  ::close(watch);
  ::close(connection);
  ::close(listening);
  if (GetParam().admitted) {
    ASSERT_TRUE(user) << user.error().message;
    // On success the result is the user of the connected process, here the one the client was
    // started as.
    EXPECT_EQ(*user, test::kNobody);
  } else {
    EXPECT_FALSE(user);
    EXPECT_FALSE(opened) << "the refused peer's executable was opened";
  }
}

// The three programs carry the same signature and differ only in where they live. The last one
// sits in the anchored chain but in a directory opened to mode 0777, so its own directory is what
// refuses it.
INSTANTIATE_TEST_SUITE_P(
    Table, ConnectedPeer,
    testing::Values(
        PeerCase{"UnderRootOnlyDirectories",
                 [](const Places& p) { return signedCopy(p.anchored / "good", kClient, p.team); },
                 true},
        PeerCase{"InATemporaryDirectory",
                 [](const Places& p) { return signedCopy(p.temporary / "tmp", kClient, p.team); },
                 false},
        PeerCase{"InAWorldWritableDirectory",
                 [](const Places& p) {
                   const auto program = signedCopy(p.anchored / "open", kClient, p.team);
                   ::chmod((p.anchored / "open").c_str(), 0777);
                   return program;
                 },
                 false}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace kolvex
