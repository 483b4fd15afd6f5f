// Files of the owner's that would make root wait, met by the application rules over the real
// process table with real processes of the owner: a leased copy of a blocked script, a leased
// program that an entry of the menu names, a program on the owner's FUSE mount whose server
// stopped answering. The scan goes on at once, and what it cannot read
// for a lease is closed when it may be one of the block's.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <iostream>
#include <vector>

#include "commitment/FocusApplicationPolicy.hpp"
#include "support/GateSandbox.hpp"

#include "support/ChildProcess.hpp"
#include "support/DesktopFixture.hpp"
#include "support/DesktopRulesFixture.hpp"
#include "support/StallingFiles.hpp"

namespace kolvex {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;
using test::DesktopFixture;
using test::kOwner;
using test::kStart;

// Far below a lease's 45 s; a scan takes milliseconds.
constexpr auto kScanBound = 5s;

class StallingFilesEnforcementTest : public test::DesktopRulesFixture {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to start processes of another user";
    if (::access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no python3";
    std::filesystem::create_directories(owned());
    ASSERT_EQ(::chown(owned().c_str(), kOwner, kOwner), 0);
    std::filesystem::permissions(owned(), std::filesystem::perms(0755));
  }

  std::filesystem::path owned() const { return tree.dir / "owned"; }

  // A file of the owner's at `name` in their folder, with the bytes of `from`.
  std::filesystem::path ownersCopy(const std::filesystem::path& from, const std::string& name) {
    const auto path = owned() / name;
    std::filesystem::copy_file(from, path);
    EXPECT_EQ(::chown(path.c_str(), kOwner, kOwner), 0);
    std::filesystem::permissions(path, std::filesystem::perms(0755));
    return path;
  }

  std::vector<FocusApplication> notes() const {
    return {{.bundleIdentifier = "notes",
             .name = "Notes",
             .path = (tree.homeApplications() / "notes.desktop").string()}};
  }

  // In a mount namespace of the test's own: the owner may open /dev/fuse and mount for others
  // to see; "source" is the owner's folder to mount.
  void letOwnerMountFuse() {
    ASSERT_TRUE(test::GateSandbox::enterOwnMountNamespace());
    // What an earlier test of this process bound there, in this namespace alone.
    ::umount2("/dev/fuse", MNT_DETACH);
    ::umount2("/etc/fuse.conf", MNT_DETACH);
    const auto devices = tree.dir / "dev";
    std::filesystem::create_directories(devices);
    ASSERT_EQ(::mount("none", devices.c_str(), "tmpfs", 0, "mode=0755"), 0);
    ASSERT_EQ(::mknod((devices / "fuse").c_str(), S_IFCHR | 0666, makedev(10, 229)), 0);
    ASSERT_EQ(::chmod((devices / "fuse").c_str(), 0666), 0);
    ASSERT_EQ(::mount((devices / "fuse").c_str(), "/dev/fuse", nullptr, MS_BIND, nullptr), 0);
    test::writeFile(devices / "fuse.conf", "user_allow_other\n");
    ASSERT_EQ(::mount((devices / "fuse.conf").c_str(), "/etc/fuse.conf", nullptr, MS_BIND, nullptr),
              0);
    std::filesystem::create_directories(owned() / "source");
    ASSERT_EQ(::chown((owned() / "source").c_str(), kOwner, kOwner), 0);
    std::filesystem::create_directories(owned() / "mounted");
    ASSERT_EQ(::chown((owned() / "mounted").c_str(), kOwner, kOwner), 0);
  }

  // Runs `work` on a thread of its own; fails the test when it is not done within the bound,
  // after letting `fuse` go on so that the thread can end.
  template <class Work>
  void expectNoWait(test::StallingFuseMount& fuse, const char* what, Work work) {
    auto done = std::async(std::launch::async, work);
    if (done.wait_for(kScanBound) != std::future_status::ready) {
      fuse.resume();
      done.wait();
      ADD_FAILURE() << what << " waited on the stalled FUSE server";
      // Stalled again for what the test does next.
      fuse.stall();
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    }
  }

  std::chrono::milliseconds timedScan(const std::vector<FocusApplication>& blocked) {
    const auto started = std::chrono::steady_clock::now();
    rules.enforce(blocked, kOwner, kStart);
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 started);
  }
};

// The owner leases a copy of the blocked script and runs python on it: the scan cannot read the
// copy without waiting, and a file of the script's size that cannot be read is closed.
TEST_F(StallingFilesEnforcementTest, ALeasedCopyOfABlockedScriptIsClosedAtOnce) {
  const auto leased = ownersCopy(tree.notesScript(), "leased.py");
  test::LeaseHolder lease(leased, kOwner);
  ASSERT_TRUE(lease.held());
  // Python's own open of the script waits for the lease; its arguments already name it.
  auto child = ChildProcess::start("/usr/bin/python3", {leased.string()}, test::kAsOwner);
  ASSERT_GT(child.pid(), 0);
  const auto took = timedScan(notes());
  EXPECT_LT(took, kScanBound);
  std::cout << "[ figure ] scan beside a leased script: " << took.count() << " ms\n";
  test::expectClosedOnlyIfBlocked(child, true);
}

// A leased program that another entry of the menu names is read when the block is prepared (to
// know which contents other entries share); the start goes on at once, and the blocked script
// is closed in that same scan.
TEST_F(StallingFilesEnforcementTest, ALeasedProgramOfAnEntryHoldsNoStart) {
  const auto leased = ownersCopy(tree.game(), "leased-game");
  tree.home("leased.desktop", DesktopFixture::entry("Leased", leased.string() + " 60"));
  test::LeaseHolder lease(leased, kOwner);
  ASSERT_TRUE(lease.held());
  auto child =
      ChildProcess::start("/usr/bin/python3", {tree.notesScript().string()}, test::kAsOwner);
  ASSERT_GT(child.pid(), 0);
  const auto took = timedScan(notes());
  EXPECT_LT(took, kScanBound);
  std::cout << "[ figure ] start beside a leased entry's program: " << took.count() << " ms\n";
  test::expectClosedOnlyIfBlocked(child, true);
}

// The owner mounts a FUSE file system of their own that admits root too (allow_other), runs a
// copy of the blocked game from it and stops the server. The scan asks that server nothing: it
// cannot tell the program apart from the block's, so it closes it, as on a mount that admits
// no one but the owner.
TEST_F(StallingFilesEnforcementTest, AStalledFuseServerOfTheOwnersHoldsNoScan) {
  if (::access("/usr/bin/bindfs", X_OK) != 0) GTEST_SKIP() << "no bindfs: run scripts/setup";
  ASSERT_NO_FATAL_FAILURE(letOwnerMountFuse());
  const auto source = owned() / "source";
  ownersCopy(tree.game(), "source/game");
  // A bundle there too: the scan would read its Info.plist through the server.
  const auto bundle = source / "Game.app" / "Contents";
  std::filesystem::create_directories(bundle / "MacOS");
  test::writeFile(bundle / "Info.plist",
                  "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier"
                  "</key><string>org.example.BundleGame</string></dict></plist>");
  std::filesystem::copy_file(tree.game(), bundle / "MacOS" / "Game");
  for (const auto& path : std::filesystem::recursive_directory_iterator(source / "Game.app")) {
    ASSERT_EQ(::chown(path.path().c_str(), kOwner, kOwner), 0);
  }
  ASSERT_EQ(::chown((source / "Game.app").c_str(), kOwner, kOwner), 0);
  std::filesystem::permissions(bundle / "MacOS" / "Game", std::filesystem::perms(0755));
  const auto mounted = owned() / "mounted";
  test::StallingFuseMount fuse(source, mounted, test::kAsOwner);
  ASSERT_TRUE(fuse.mounted());
  auto child = ChildProcess::start((mounted / "game").string(), {"60"}, test::kAsOwner);
  ASSERT_GT(child.pid(), 0);
  auto bundled = ChildProcess::start((mounted / "Game.app/Contents/MacOS/Game").string(), {"60"},
                                     test::kAsOwner);
  ASSERT_GT(bundled.pid(), 0);
  // A script there, named by a path that leads into the mount from the root: it is never
  // looked up through the server, and, unread, it is closed as the owner's programs there are.
  ownersCopy(tree.notesScript(), "source/notes.py");
  auto script =
      ChildProcess::start("/usr/bin/python3", {(mounted / "notes.py").string()}, test::kAsOwner);
  ASSERT_GT(script.pid(), 0);

  fuse.stall();
  // Past the attributes the kernel keeps (1 s): any look at the program would ask the server.
  std::this_thread::sleep_for(1500ms);
  const std::vector<FocusApplication> game = {
      {.bundleIdentifier = "org.example.Game",
       .name = "Game",
       .path = (tree.systemApplications() / "org.example.Game.desktop").string()},
      {.bundleIdentifier = "notes",
       .name = "Notes",
       .path = (tree.homeApplications() / "notes.desktop").string()},
      {.bundleIdentifier = "org.example.BundleGame",
       .name = "Bundle Game",
       .path = (mounted / "Game.app").string()}};
  auto scan = std::async(std::launch::async, [&] { return timedScan(game); });
  if (scan.wait_for(kScanBound) != std::future_status::ready) {
    fuse.resume();
    scan.wait();
    FAIL() << "the scan waited on the stalled FUSE server";
  }
  const auto took = scan.get();
  std::cout << "[ figure ] scan beside a stalled FUSE program: " << took.count() << " ms\n";
  test::expectClosedOnlyIfBlocked(child, true);
  test::expectClosedOnlyIfBlocked(bundled, true);
  test::expectClosedOnlyIfBlocked(script, true);
}

// An entry of the owner's menu whose program lies on the owner's allow_other FUSE mount, and a
// bundle there, with the server stopped. A start that names them asks the server nothing: it
// cannot read what it would block there, so they have moved or are no available app. A block
// that names the entry, prepared anew as after a restart of the service, neither waits; the
// program, run from there, is closed as the owner's programs there are.
TEST_F(StallingFilesEnforcementTest, AStalledFuseProgramOfAnEntryHoldsNoStartNorRecovery) {
  if (::access("/usr/bin/bindfs", X_OK) != 0) GTEST_SKIP() << "no bindfs: run scripts/setup";
  ASSERT_NO_FATAL_FAILURE(letOwnerMountFuse());
  ownersCopy(tree.game(), "source/game");
  const auto bundle = owned() / "source" / "Game.app" / "Contents";
  std::filesystem::create_directories(bundle / "MacOS");
  test::writeFile(bundle / "Info.plist",
                  "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier"
                  "</key><string>org.example.BundleGame</string><key>CFBundleExecutable</key>"
                  "<string>Game</string></dict></plist>");
  std::filesystem::copy_file(tree.game(), bundle / "MacOS" / "Game");
  std::filesystem::permissions(bundle / "MacOS" / "Game", std::filesystem::perms(0755));
  for (const auto& path :
       std::filesystem::recursive_directory_iterator(owned() / "source" / "Game.app")) {
    ASSERT_EQ(::chown(path.path().c_str(), kOwner, kOwner), 0);
  }
  ASSERT_EQ(::chown((owned() / "source" / "Game.app").c_str(), kOwner, kOwner), 0);
  const auto mounted = owned() / "mounted";
  test::StallingFuseMount fuse(owned() / "source", mounted, test::kAsOwner);
  ASSERT_TRUE(fuse.mounted());
  tree.home("fused.desktop", DesktopFixture::entry("Fused", (mounted / "game").string() + " 60"));
  const FocusApplication fused{.bundleIdentifier = "fused",
                               .name = "Fused",
                               .path = (tree.homeApplications() / "fused.desktop").string()};
  const FocusApplication bundled{.bundleIdentifier = "org.example.BundleGame",
                                 .name = "Bundle Game",
                                 .path = (mounted / "Game.app").string()};
  auto child = ChildProcess::start((mounted / "game").string(), {"60"}, test::kAsOwner);
  ASSERT_GT(child.pid(), 0);

  fuse.stall();
  // Past the attributes and names the kernel keeps (1 s): any look would ask the server.
  std::this_thread::sleep_for(1500ms);
  for (const auto& application : {fused, bundled}) {
    expectNoWait(fuse, "a start", [&] {
      const auto started =
          FocusApplicationPolicy::verifyAvailable(*bundles, reader.get(), kOwner, {application});
      ASSERT_FALSE(started.has_value());
      EXPECT_EQ(started.error().message, "\u201C" + application.name +
                                             "\u201D has moved or isn't an available app. Choose "
                                             "it again before starting.");
    });
  }
  // A block of the entry alone, prepared by a service that knows nothing yet: the program is
  // known only as lying on the owner's mount.
  ApplicationRules recovered{*processes, *bundles, reader.get(), digester.get()};
  expectNoWait(fuse, "a recovery", [&] { recovered.enforce({fused}, kOwner, kStart); });
  test::expectClosedOnlyIfBlocked(child, true);
}

}  // namespace
}  // namespace kolvex
