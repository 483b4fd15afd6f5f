// The matcher's rules for programs in disguise, on a process table of fakes whose programs and
// scripts are real files: what a path claims against what the file is, a program the service
// cannot read, interpreters known by the system's interpreters, busybox's applets and Python's
// folders.
#include "enforcement/DesktopMatcher.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/system/linux/FileVersionOf.hpp"
#include "platform/system/linux/LinuxContentDigester.hpp"
#include "support/TempDir.hpp"

namespace kolvex {
namespace {

constexpr std::uint32_t kOwner = 1000;

std::optional<platform::OpenedFile> openFile(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat status {};
  if (fd < 0 || ::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    if (fd >= 0) ::close(fd);
    return std::nullopt;
  }
  return platform::OpenedFile(fd, platform::fileVersionOf(status));
}

// Entries by path; programs found by name in one folder of the system's.
class Entries final : public platform::DesktopEntryReader {
 public:
  explicit Entries(std::filesystem::path system) : system_(std::move(system)) {}
  std::map<std::string, platform::DesktopEntry> entries;

  std::vector<std::filesystem::path> applicationDirectories(std::uint32_t) const override {
    return {};
  }
  std::optional<platform::DesktopEntry> read(const std::filesystem::path& path,
                                             std::uint32_t) const override {
    const auto found = entries.find(path.string());
    if (found == entries.end()) return std::nullopt;
    return found->second;
  }
  std::optional<std::filesystem::path> findProgram(std::string_view word,
                                                   std::uint32_t) const override {
    const std::filesystem::path path =
        word.starts_with('/') ? std::filesystem::path(word) : system_ / word;
    return regularFile(path);
  }
  std::optional<std::filesystem::path> regularFile(
      const std::filesystem::path& path) const override {
    if (!std::filesystem::is_regular_file(path)) return std::nullopt;
    return path;
  }
  bool isScript(const std::filesystem::path&) const override { return false; }
  std::optional<platform::OpenedFile> open(const std::filesystem::path& path) const override {
    return openFile(path);
  }
  bool isFlatpakInstalled(std::string_view, std::uint32_t) const override { return false; }
  bool isSnapInstalled(std::string_view) const override { return false; }

 private:
  std::filesystem::path system_;
};

// One process: the file it runs (none: unreadable), what its path claims, its words and
// whether the service's own lookup of its path finds that very file.
struct Process {
  std::string executable;
  std::optional<std::filesystem::path> program;
  std::vector<std::string> arguments;
  bool pathIsItsFile = false;
  std::optional<std::uint32_t> unreadableMounter = std::nullopt;
  // The user whose FUSE mount every file the process names below "/fuse/" lies on, and its
  // input: the service looks none of them up.
  std::optional<std::uint32_t> fileMounter = std::nullopt;
};

class Processes final : public platform::ProcessTable {
 public:
  std::map<int, Process> processes;

  std::optional<std::vector<int>> listProcessIds() override { return std::nullopt; }
  int ownProcessId() override { return 1; }
  std::optional<std::uint32_t> effectiveUid(int) override { return kOwner; }
  std::optional<platform::ProcessInfo> info(int) override { return std::nullopt; }
  std::optional<std::string> executablePath(int pid) override {
    return processes.at(pid).executable;
  }
  std::optional<std::vector<std::string>> arguments(int pid) override {
    return processes.at(pid).arguments;
  }
  std::optional<platform::FileVersion> programVersion(int pid) override {
    const auto file = openProgram(pid);
    if (!file) return std::nullopt;
    return file->version();
  }
  std::optional<platform::OpenedFile> openProgram(int pid) override {
    const auto& program = processes.at(pid).program;
    return program ? openFile(*program) : std::nullopt;
  }
  std::optional<platform::OpenedFile> openFileOf(int, std::string_view path) override {
    if (path.starts_with("/fuse/")) return std::nullopt;
    return openFile(std::filesystem::path(path));
  }
  std::optional<std::uint32_t> unreadableFileMounter(int pid, std::string_view path) override {
    if (!path.empty() && !path.starts_with("/fuse/")) return std::nullopt;
    return processes.at(pid).fileMounter;
  }
  bool runsFileAt(int pid, std::string_view) override { return processes.at(pid).pathIsItsFile; }
  std::optional<std::uint32_t> unreadableProgramMounter(int pid) override {
    return processes.at(pid).unreadableMounter;
  }
  bool sendSignal(int, std::uint64_t, std::uint64_t, int) override { return false; }
};

class DesktopMatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto sys = dir / "usr" / "bin";
    std::filesystem::create_directories(sys);
    test::writeFile(sys / "python3", "a python of the system's\n");
    test::writeFile(sys / "sh", "a shell of the system's\n");
    test::writeFile(sys / "busybox", "a multi-call program\n");
    test::writeFile(game(), "the game\n");
    test::writeFile(other(), "another program\n");
    test::writeFile(notes(), "import notes\n");
    test::writeFile(dir / "scripts" / "notes.sh", "notes of the shell\n");
    test::writeFile(dir / "folder" / "__main__.py", "import notes\n");
    test::writeFile(dir / "copies" / "snake", "a python of the system's\n");
    test::writeFile(dir / "copies" / "boxed", "a multi-call program\n");
    entries.entries["/apps/game.desktop"] = entry("game", {game().string()});
    entries.entries["/apps/notes.desktop"] = entry("notes", {"python3", notes().string()});
    entries.entries["/apps/shnotes.desktop"] =
        entry("shnotes", {"sh", (dir / "scripts" / "notes.sh").string()});
    prepareBlock();
  }

  void prepareBlock() {
    matcher.prepare(entries, {application("game"), application("notes"), application("shnotes")},
                    kOwner, {{.first = 200000, .count = 65536}});
  }

  static platform::DesktopEntry entry(const std::string& id, std::vector<std::string> exec) {
    platform::DesktopEntry made;
    made.desktopId = id + ".desktop";
    made.name = id;
    made.exec = std::move(exec);
    return made;
  }
  static FocusApplication application(const std::string& id) {
    return {.bundleIdentifier = id, .name = id, .path = "/apps/" + id + ".desktop"};
  }
  std::filesystem::path game() const { return dir / "opt" / "game"; }
  std::filesystem::path other() const { return dir / "opt" / "other"; }
  std::filesystem::path notes() const { return dir / "scripts" / "notes.py"; }
  std::string sys(const char* name) const { return (dir / "usr" / "bin" / name).string(); }

  test::TempDir dir;
  Entries entries{dir / "usr" / "bin"};
  std::shared_ptr<platform::ContentDigester> digester = platform::makeLinuxContentDigester();
  DesktopMatcher matcher{digester.get()};
  Processes processes;
};

TEST_F(DesktopMatcherTest, MatchesByWhatTheFilesAre) {
  const std::string notesPath = notes().string();
  const std::string folder = (dir / "folder").string();
  const std::string shellScript = (dir / "scripts" / "notes.sh").string();
  struct Case {
    const char* name;
    Process process;
    bool matches;
  };
  const std::vector<Case> cases{
      {"the game shown at a protected path that is another file there",
       {"/usr/lib/systemd/user-game", game(), {"game"}, false},
       true},
      {"the system's own file at a protected path",
       {"/usr/lib/systemd/user-game", game(), {"game"}, true},
       false},
      {"the game shown as a protected application's program",
       {"/usr/bin/gnome-shell", game(), {"gnome-shell"}, false},
       true},
      {"an unreadable program on the owner's own mount",
       {"/home/u/mnt/game", std::nullopt, {"game"}, false, kOwner},
       true},
      {"an unreadable program on a mount of a subordinate user ID",
       {"/home/u/mnt/game", std::nullopt, {"game"}, false, 200001},
       true},
      {"an unreadable program on another user's mount",
       {"/home/u/mnt/game", std::nullopt, {"game"}, false, 1001},
       false},
      {"an unreadable program on no FUSE mount",
       {"/home/u/mnt/game", std::nullopt, {"game"}, false},
       false},
      {"a renamed copy of the system's python",
       {"/home/u/snake", dir / "copies" / "snake", {"snake", notesPath}, false},
       true},
      {"the same copy running another script",
       {"/home/u/snake", dir / "copies" / "snake", {"snake", other().string()}, false},
       false},
      {"the system's python, whatever its path says",
       {"/home/u/loader", sys("python3"), {"python3", "-u", notesPath}, false},
       true},
      {"another program with the script as an argument",
       {"/opt/other", other(), {"other", notesPath}, false},
       false},
      {"busybox's shell",
       {sys("busybox"), sys("busybox"), {"busybox", "sh", shellScript}, true},
       true},
      {"a renamed busybox run as its shell applet",
       {"/home/u/x", dir / "copies" / "boxed", {"sh", "-e", shellScript}, false},
       true},
      {"busybox's other applet",
       {sys("busybox"), sys("busybox"), {"cat", shellScript}, true},
       false},
      {"a folder run by python through its __main__.py",
       {sys("python3"), sys("python3"), {"python3", folder}, true},
       true},
      {"a folder run by a shell", {sys("sh"), sys("sh"), {"sh", folder}, true}, false},
      {"a script on the owner's own FUSE mount",
       {sys("python3"), sys("python3"), {"python3", "/fuse/notes.py"}, true, {}, kOwner},
       true},
      {"a script on a FUSE mount of a subordinate user ID",
       {sys("python3"), sys("python3"), {"python3", "/fuse/notes.py"}, true, {}, 200001},
       true},
      {"a script on another user's FUSE mount",
       {sys("python3"), sys("python3"), {"python3", "/fuse/notes.py"}, true, {}, 1001},
       false},
      {"the input of a shell on the owner's own FUSE mount",
       {sys("sh"), sys("sh"), {"sh", "-"}, true, {}, kOwner},
       true},
      {"a script that lies on no FUSE mount and is no identity",
       {sys("python3"), sys("python3"), {"python3", other().string()}, true, {}, kOwner},
       false},
  };
  for (std::size_t pid = 0; pid < cases.size(); ++pid) {
    processes.processes[static_cast<int>(pid) + 2] = cases[pid].process;
  }
  for (std::size_t pid = 0; pid < cases.size(); ++pid) {
    SCOPED_TRACE(cases[pid].name);
    EXPECT_EQ(matcher.matches(processes, static_cast<int>(pid) + 2, cases[pid].process.executable),
              cases[pid].matches);
  }
}

// What a blocked process goes on to run is learned unless it is a system program; a path in
// the system's folders says so only of the system's own file there.
TEST_F(DesktopMatcherTest, LearnsWhatASystemPathOnlyClaims) {
  struct Case {
    const char* name;
    Process process;
    bool learned;
  };
  const std::vector<Case> cases{
      {"a system command", {"/usr/bin/rclone", other(), {"rclone"}, true}, false},
      {"another file shown at a system command's path",
       {"/usr/bin/rclone", other(), {"rclone"}, false},
       true},
      {"a launcher of the system's", {"/usr/bin/env", other(), {"env"}, true}, false},
      {"another file shown at a launcher's path", {"/usr/bin/env", other(), {"env"}, false}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    matcher.clear();
    prepareBlock();
    processes.processes[2] = c.process;
    EXPECT_EQ(matcher.learn(processes, 2, c.process.executable), c.learned);
    processes.processes[3] = {"/opt/elsewhere", other(), {"other"}, false};
    EXPECT_EQ(matcher.matches(processes, 3, "/opt/elsewhere"), c.learned);
  }
}

}  // namespace
}  // namespace kolvex
