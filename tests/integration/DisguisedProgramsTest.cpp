// A blocked application run in disguise by its owner, a real process of another user each time:
// shown at a protected path by a mount namespace of its own, run from the owner's own FUSE mount,
// through the dynamic loader in the legacy address layout, or as a script of an interpreter that
// is renamed, loaded, a multi-call program or reading from a descriptor.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/ChildProcess.hpp"
#include "support/DesktopFixture.hpp"
#include "support/DesktopRulesFixture.hpp"

namespace kolvex {
namespace {

using test::ChildOptions;
using test::ChildProcess;
using test::DesktopFixture;
using test::kOwner;
using test::kStart;

const std::string kLoader = "/lib64/ld-linux-x86-64.so.2";

// Waits until `pid` has gone on to exec `program` (a prefix of its path) and, when `mapped` is
// given, has mapped a file of that name: the loader maps its program after its own exec.
bool waitUntilRunning(pid_t pid, const std::string& program, const std::string& mapped) {
  return test::waitFor([&] {
    return test::exeOf(pid).starts_with(program) && (mapped.empty() || test::maps(pid, mapped));
  });
}

std::string asOwner() {
  return "setpriv --reuid=" + std::to_string(kOwner) + " --regid=" + std::to_string(kOwner) +
         " --clear-groups ";
}

bool hasProgram(const char* path) {
  return ::access(path, X_OK) == 0;
}

class DisguisedProgramsTest : public test::DesktopRulesFixture {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to start processes of another user";
    for (const char* program : {"/usr/bin/setpriv", "/usr/bin/setarch", "/usr/bin/bindfs",
                                "/bin/busybox", "/usr/bin/node", "/usr/bin/python3"}) {
      if (!hasProgram(program)) GTEST_SKIP() << program << " is missing: run scripts/setup";
    }
    const auto fifo = tree.dir / "opt" / "shnotes" / "wait";
    test::writeFile(shellScript(), "read line < " + fifo.string() + "\n");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    test::writeFile(nodeScript(), "setTimeout(() => {}, 60000);\n");
    test::writeFile(otherScript(), "import time\ntime.sleep(3600)\n");
    for (const char* folder : {"opt/shnotes", "opt/app", "opt/other"}) {
      std::filesystem::permissions(tree.dir / folder, std::filesystem::perms(0755));
    }
    tree.home("shnotes.desktop",
              DesktopFixture::entry("Shell Notes", "sh " + shellScript().string()));
    tree.home("jsapp.desktop", DesktopFixture::entry("Script", "node " + nodeScript().string()));
  }

  std::filesystem::path shellScript() const { return tree.dir / "opt" / "shnotes" / "notes.sh"; }
  std::filesystem::path nodeScript() const { return tree.dir / "opt" / "app" / "app.js"; }
  std::filesystem::path otherScript() const { return tree.dir / "opt" / "other" / "other.py"; }

  std::vector<FocusApplication> blocked() const {
    const auto home = tree.homeApplications();
    return {
        {.bundleIdentifier = "org.example.Game",
         .name = "Game",
         .path = (tree.systemApplications() / "org.example.Game.desktop").string()},
        {.bundleIdentifier = "notes", .name = "Notes", .path = (home / "notes.desktop").string()},
        {.bundleIdentifier = "shnotes",
         .name = "Shell Notes",
         .path = (home / "shnotes.desktop").string()},
        {.bundleIdentifier = "jsapp", .name = "Script", .path = (home / "jsapp.desktop").string()},
    };
  }

  // A shell script run by root in a mount namespace of its own, whose last step execs the
  // owner's program there.
  static ChildProcess inMountNamespace(const std::string& script) {
    return ChildProcess::start("/usr/bin/unshare", {"--mount", "/bin/sh", "-ec", script});
  }

  // The game shown at a protected folder: a bind mount in the process's own mount namespace.
  ChildProcess gameAtProtectedPath() const {
    return inMountNamespace("mount -t tmpfs none /usr/lib/systemd\ntouch " + kBound +
                            "\nmount --bind " + tree.game().string() + " " + kBound + "\nexec " +
                            asOwner() + kBound + " 60\n");
  }

  // A copy of the game on a FUSE mount of the owner's own (bindfs, as the owner), which admits
  // no one else, root included, run at `mounted`/game through `through` (empty: directly). The
  // namespace's own /dev/fuse lets the owner open it.
  ChildProcess gameOnOwnersFuseMount(const std::filesystem::path& mounted,
                                     const std::string& through = "") const {
    const auto source = mounted.parent_path() / "source";
    const auto devices = mounted.parent_path() / "dev";
    for (const auto& folder : {source, mounted, devices}) {
      std::filesystem::create_directories(folder);
    }
    std::filesystem::copy_file(tree.game(), source / "game");
    for (const auto& path : {source, mounted, source / "game"}) {
      if (::chown(path.c_str(), kOwner, kOwner) != 0) return {};
    }
    std::filesystem::permissions(mounted.parent_path(), std::filesystem::perms(0755));
    const std::string game = (mounted / "game").string();
    return inMountNamespace("mount -t tmpfs none " + devices.string() + "\nmknod -m 666 " +
                            devices.string() + "/fuse c 10 229\nmount --bind " + devices.string() +
                            "/fuse /dev/fuse\n" + asOwner() +
                            "--pdeathsig KILL bindfs -f --no-allow-other " + source.string() + " " +
                            mounted.string() + " &\nwhile ! " + asOwner() + "test -e " + game +
                            "; do sleep 0.01; done\nexec " + asOwner() + through + game + " 60\n");
  }

  static inline const std::string kBound = "/usr/lib/systemd/user-game";
};

TEST_F(DisguisedProgramsTest, ClosesTheApplicationInEveryDisguise) {
  const ChildOptions& owner = test::kAsOwner;
  const auto copies = tree.dir / "copies";
  std::filesystem::create_directories(copies / "notes");
  std::filesystem::copy_file(std::filesystem::canonical("/usr/bin/python3"), copies / "snake");
  std::filesystem::copy_file(tree.notesScript(), copies / "notes" / "__main__.py");
  std::filesystem::permissions(copies, std::filesystem::perms(0755));
  const std::string game = tree.game().string();
  const std::string notes = tree.notesScript().string();
  const std::string snake = (copies / "snake").string();
  const auto fuse = tree.dir / "fuse";
  const auto loaded = tree.dir / "fuse-loaded";
  struct Case {
    const char* name;
    ChildProcess child;
    std::string runs;    // the program it goes on to exec, when it does
    std::string mapped;  // a file it maps once running, when the loader loads it
    bool terminated;
  };
  Case cases[] = {
      {"the game at a protected path of its own mount namespace", gameAtProtectedPath(), kBound, "",
       true},
      {"the game on the owner's own FUSE mount", gameOnOwnersFuseMount(fuse / "mounted"),
       (fuse / "mounted" / "game").string(), "", true},
      {"the game on the owner's own FUSE mount through the loader in the legacy layout",
       gameOnOwnersFuseMount(loaded / "mounted", "setarch -L " + kLoader + " "), "",
       (loaded / "mounted" / "game").string(), true},
      {"the game through the loader in the legacy layout",
       ChildProcess::start("/usr/bin/setarch", {"-L", kLoader, game, "60"}, owner), "", game, true},
      {"a renamed copy of python", ChildProcess::start(snake, {notes}, owner), "", "", true},
      {"python through the loader",
       ChildProcess::start(kLoader, {"/usr/bin/python3", notes}, owner), "", "python3", true},
      {"the script from a descriptor",
       ChildProcess::start("/bin/sh", {"-c", "exec python3 /dev/fd/3 3< " + notes}, owner),
       "/usr/bin/python3", "", true},
      {"the script as a folder's __main__.py",
       ChildProcess::start("/usr/bin/python3", {(copies / "notes").string()}, owner), "", "", true},
      {"busybox's shell",
       ChildProcess::start("/bin/busybox", {"sh", shellScript().string()}, owner), "", "", true},
      {"node with an option's value before the script",
       ChildProcess::start("/usr/bin/node",
                           {"--dns-result-order", "ipv4first", nodeScript().string()}, owner),
       "", "", true},
      {"a renamed copy of python running another script",
       ChildProcess::start(snake, {otherScript().string()}, owner), "", "", false},
      {"the loader in the legacy layout running another program",
       ChildProcess::start("/usr/bin/setarch", {"-L", kLoader, "/usr/bin/sleep", "60"}, owner), "",
       "/usr/bin/sleep", false},
  };
  for (Case& c : cases) {
    ASSERT_GT(c.child.pid(), 0) << c.name;
    if (!c.runs.empty() || !c.mapped.empty()) {
      ASSERT_TRUE(waitUntilRunning(c.child.pid(), c.runs, c.mapped)) << c.name;
    }
  }
  rules.enforce(blocked(), kOwner, kStart);
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::expectClosedOnlyIfBlocked(c.child, c.terminated);
  }
}

}  // namespace
}  // namespace kolvex
