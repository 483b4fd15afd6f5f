// One application scan over the whole machine, beside a bare walk of /proc that only reads
// each process's owner. The machine gets about 1,000 extra processes of other users and 50
// of the block's owner (running an application that is not blocked, the steady state of a
// block), ten of these in desktop application scopes; the block names bundles and desktop
// entries, a script application among them. The ratio of the two is printed at the end.
// Needs root to start the processes.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "enforcement/ApplicationRules.hpp"
#include "platform/linux/LinuxDesktopEntryReader.hpp"
#include "platform/linux/LinuxFactories.hpp"
#include "support/ChildProcess.hpp"
#include "support/ControlGroups.hpp"
#include "support/TempDir.hpp"

namespace {

using kolvex::test::ChildOptions;
using kolvex::test::ChildProcess;

constexpr int kOtherProcesses = 1000;
constexpr int kOtherUsers = 10;
constexpr uid_t kFirstOtherUser = 30000;
constexpr int kOwnerProcesses = 50;
constexpr uid_t kOwner = 65534;
constexpr int kOwnerProcessesInScopes = 10;

// The processes and the bundle they run, alive for the whole run. The control groups are
// declared first so that they go after the processes in them.
struct Machine {
  kolvex::test::TempDir dir;
  std::unique_ptr<kolvex::test::ControlGroups> groups;
  std::vector<ChildProcess> children;
  std::string ownerApplication;

  Machine() {
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
    const auto bundle = dir / "Applications" / "Notes.app";
    kolvex::test::writeFile(
        bundle / "Contents" / "Info.plist",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
        "<key>CFBundleIdentifier</key><string>bench.kolvex.notes</string>"
        "<key>CFBundleExecutable</key><string>Notes</string></dict></plist>\n");
    ownerApplication = (bundle / "Contents" / "MacOS" / "Notes").string();
    std::filesystem::create_directories(bundle / "Contents" / "MacOS");
    std::filesystem::copy_file("/usr/bin/sleep", ownerApplication);
    for (int index = 0; index < kOtherProcesses; ++index) {
      const uid_t user = kFirstOtherUser + static_cast<uid_t>(index % kOtherUsers);
      start("/usr/bin/sleep", ChildOptions{.realUid = user, .effectiveUid = user});
    }
    for (int index = 0; index < kOwnerProcesses; ++index) {
      start(ownerApplication, ChildOptions{.realUid = kOwner, .effectiveUid = kOwner});
    }
    writeDesktopEntries();
    putInScopes();
  }

  // Blocked desktop applications that do not run: a native one and a script one.
  void writeDesktopEntries() {
    const auto entries = dir / "applications";
    std::filesystem::create_directories(dir / "opt" / "game");
    std::filesystem::copy_file("/usr/bin/sleep", dir / "opt" / "game" / "game");
    kolvex::test::writeFile(dir / "opt" / "notes" / "notes.py", "print()\n");
    kolvex::test::writeFile(entries / "bench.kolvex.Game.desktop",
                            "[Desktop Entry]\nType=Application\nName=Game\nExec=" +
                                (dir / "opt" / "game" / "game").string() + "\n");
    kolvex::test::writeFile(entries / "bench.kolvex.Notes.desktop",
                            "[Desktop Entry]\nType=Application\nName=Notes\nExec=python3 " +
                                (dir / "opt" / "notes" / "notes.py").string() + "\n");
  }

  // The first owner processes go into desktop scopes of an application that is not blocked.
  void putInScopes() {
    const auto root = kolvex::test::unifiedHierarchy();
    if (!root) {
      std::fprintf(stderr, "no unified control group hierarchy: no desktop scopes\n");
      return;
    }
    groups = std::make_unique<kolvex::test::ControlGroups>(*root);
    for (int index = 0; index < kOwnerProcessesInScopes; ++index) {
      const pid_t pid = children[kOtherProcesses + index].pid();
      if (!groups->move(pid, "app-gnome-bench.kolvex.Editor-" + std::to_string(index) + ".scope"))
        std::fprintf(stderr, "could not move %d into a scope\n", pid);
    }
  }

  kolvex::platform::DesktopLocations desktopLocations() const {
    return kolvex::platform::DesktopLocations{
        .systemDirectories = {dir / "applications"},
        .homeDirectories = {},
        .searchPath = {"/usr/bin", "/bin"},
        .flatpakInstallations = {},
        .homeFlatpakInstallation = {},
        .snapRoot = dir / "snap",
        .homeOf = {},
    };
  }

  void start(const std::string& executable, const ChildOptions& options) {
    children.push_back(ChildProcess::start(executable, {"3600"}, options));
    if (children.back().pid() <= 0)
      std::fprintf(stderr, "could not start %s\n", executable.c_str());
  }
};

// What a plain process lister does: every numeric entry of /proc, and the owner of each.
void BM_BareProcWalk(benchmark::State& state) {
  std::size_t processes = 0;
  for (auto _ : state) {
    DIR* proc = ::opendir("/proc");
    processes = 0;
    while (const dirent* entry = ::readdir(proc)) {
      if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
      struct stat status {};
      if (::fstatat(::dirfd(proc), entry->d_name, &status, 0) == 0) {
        benchmark::DoNotOptimize(status.st_uid);
        ++processes;
      }
    }
    ::closedir(proc);
  }
  state.counters["processes"] = static_cast<double>(processes);
}

const Machine* machine = nullptr;

void BM_ApplicationScan(benchmark::State& state) {
  const auto processes = kolvex::platform::makeLinuxProcessTable();
  const auto bundles = kolvex::platform::makeLinuxBundleReader();
  const auto desktopEntries =
      kolvex::platform::makeLinuxDesktopEntryReader(machine->desktopLocations());
  kolvex::ApplicationRules rules(*processes, *bundles, desktopEntries.get());
  const auto entries = machine->dir / "applications";
  const std::vector<kolvex::FocusApplication> applications{
      {.bundleIdentifier = "bench.kolvex.game", .name = "Game", .path = "/Applications/Game.app"},
      {.bundleIdentifier = "bench.kolvex.chat", .name = "Chat", .path = "/Applications/Chat.app"},
      {.bundleIdentifier = "bench.kolvex.Game",
       .name = "Game",
       .path = (entries / "bench.kolvex.Game.desktop").string()},
      {.bundleIdentifier = "bench.kolvex.Notes",
       .name = "Notes",
       .path = (entries / "bench.kolvex.Notes.desktop").string()}};
  for (auto _ : state) rules.enforce(applications, kOwner, 1000.0);
  state.counters["cachedBundles"] = static_cast<double>(rules.bundleCacheSize());
}

BENCHMARK(BM_BareProcWalk)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ApplicationScan)->Unit(benchmark::kMicrosecond);

// Keeps the time per iteration of each benchmark (the median when runs are repeated) so that
// the ratio can be printed afterwards.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const std::string& name = run.run_name.function_name;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (median || (run.run_type == Run::RT_Iteration && !medians_.contains(name))) {
        cpuTimes[name] = run.GetAdjustedCPUTime();
        realTimes[name] = run.GetAdjustedRealTime();
        if (median) medians_.insert(name);
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> cpuTimes;
  std::map<std::string, double> realTimes;

 private:
  std::set<std::string> medians_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (::geteuid() != 0) {
    std::fprintf(stderr, "ApplicationScanBench needs root to start processes of other users\n");
    return 0;
  }
  RatioReporter reporter;
  {
    const Machine running;
    machine = &running;
    benchmark::RunSpecifiedBenchmarks(&reporter);
  }
  const auto ratio = [](std::map<std::string, double>& times) {
    const double walk = times["BM_BareProcWalk"];
    return walk > 0 ? times["BM_ApplicationScan"] / walk : 0.0;
  };
  if (reporter.realTimes.contains("BM_BareProcWalk") &&
      reporter.realTimes.contains("BM_ApplicationScan")) {
    std::printf("scan / bare walk: %.2fx real time, %.2fx CPU time (target: at most 1.50x)\n",
                ratio(reporter.realTimes), ratio(reporter.cpuTimes));
  }
  benchmark::Shutdown();
  return 0;
}
