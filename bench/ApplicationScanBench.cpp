// One application scan over the whole machine, beside a bare walk of /proc that only reads
// each process's owner. The machine gets about 1,000 extra processes of other users and 50
// of the block's owner (running an application that is not blocked, the steady state of a
// block), ten of these in desktop application scopes; the block names bundles and desktop
// entries, a script application and an application whose program is 200 MB among them. The
// ratio of the two is printed at the end. The scan runs as the service runs it: following the
// kernel's reports of program starts and user-ID changes, so that it passes over what nothing
// changed since it looked, one scan a second; beside it, for comparison, the scan that reads
// every process each time, as where no reports arrive.
// Beside it: the content digest of that program, with the digest the service uses and with
// SHA-256 for comparison, and the check of one process at its exec (the scan's steps for one
// process) over 200 starts of the blocked program and of a copy of it, as p50, p99 and max.
// Needs root to start the processes.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "enforcement/ApplicationRules.hpp"
#include "platform/apps/linux/LinuxDesktopEntryReader.hpp"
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
constexpr std::size_t kBigProgramBytes = 200 * 1024 * 1024;
constexpr int kExecChecks = 200;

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

  std::filesystem::path bigProgram() const { return dir / "opt" / "big" / "big"; }
  std::filesystem::path bigCopy() const { return dir / "copies" / "big"; }

  // A program of 200 MB that runs: sleep with bytes of no meaning after it, and a copy.
  void writeBigProgram() {
    std::filesystem::create_directories(bigProgram().parent_path());
    std::filesystem::create_directories(bigCopy().parent_path());
    std::filesystem::copy_file("/usr/bin/sleep", bigProgram());
    std::vector<char> chunk(1024 * 1024);
    std::mt19937_64 random(20);
    for (char& byte : chunk) byte = static_cast<char>(random());
    std::ofstream out(bigProgram(), std::ios::app | std::ios::binary);
    for (std::size_t written = std::filesystem::file_size(bigProgram()); written < kBigProgramBytes;
         written += chunk.size()) {
      out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    }
    out.close();
    std::filesystem::copy_file(bigProgram(), bigCopy());
  }

  // Blocked desktop applications that do not run: a native one and a script one.
  void writeDesktopEntries() {
    const auto entries = dir / "applications";
    std::filesystem::create_directories(dir / "opt" / "game");
    std::filesystem::copy_file("/usr/bin/sleep", dir / "opt" / "game" / "game");
    // Bytes of its own, so that the game shares no content with the owner's running copies of
    // sleep, which would otherwise be closed as the game at the first scan.
    std::ofstream(dir / "opt" / "game" / "game", std::ios::app | std::ios::binary) << "\ngame\n";
    kolvex::test::writeFile(dir / "opt" / "notes" / "notes.py", "print()\n");
    kolvex::test::writeFile(entries / "bench.kolvex.Game.desktop",
                            "[Desktop Entry]\nType=Application\nName=Game\nExec=" +
                                (dir / "opt" / "game" / "game").string() + "\n");
    kolvex::test::writeFile(entries / "bench.kolvex.Notes.desktop",
                            "[Desktop Entry]\nType=Application\nName=Notes\nExec=python3 " +
                                (dir / "opt" / "notes" / "notes.py").string() + "\n");
    writeBigProgram();
    writeLauncherEntries();
    kolvex::test::writeFile(
        entries / "bench.kolvex.Big.desktop",
        "[Desktop Entry]\nType=Application\nName=Big\nExec=" + bigProgram().string() + "\n");
  }

  // Apps run by launchers, which have the scan read the owner's processes' environments and
  // mappings: a Wine game, a Steam game, an AppImage.
  void writeLauncherEntries() {
    const auto entries = dir / "applications";
    std::filesystem::create_directories(dir / "bin");
    for (const char* launcher : {"wine", "steam"}) {
      std::filesystem::copy_file("/usr/bin/sleep", dir / "bin" / launcher);
    }
    kolvex::test::writeFile(dir / "opt" / "wine" / "game.exe", "MZ game\n");
    std::filesystem::copy_file("/usr/bin/sleep", dir / "opt" / "Chat.AppImage");
    kolvex::test::writeFile(
        entries / "bench.kolvex.Wine.desktop",
        "[Desktop Entry]\nType=Application\nName=Wine\nExec=" + (dir / "bin" / "wine").string() +
            " " + (dir / "opt" / "wine" / "game.exe").string() + "\n");
    kolvex::test::writeFile(entries / "bench.kolvex.Steam.desktop",
                            "[Desktop Entry]\nType=Application\nName=Steam game\nExec=" +
                                (dir / "bin" / "steam").string() + " steam://rungameid/620\n");
    kolvex::test::writeFile(entries / "bench.kolvex.Image.desktop",
                            "[Desktop Entry]\nType=Application\nName=Image\nExec=" +
                                (dir / "opt" / "Chat.AppImage").string() + "\n");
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
        .homeSearchPath = {},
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

std::vector<kolvex::FocusApplication> blockedApplications() {
  const auto entries = machine->dir / "applications";
  return {
      {.bundleIdentifier = "bench.kolvex.game", .name = "Game", .path = "/Applications/Game.app"},
      {.bundleIdentifier = "bench.kolvex.chat", .name = "Chat", .path = "/Applications/Chat.app"},
      {.bundleIdentifier = "bench.kolvex.Game",
       .name = "Game",
       .path = (entries / "bench.kolvex.Game.desktop").string()},
      {.bundleIdentifier = "bench.kolvex.Notes",
       .name = "Notes",
       .path = (entries / "bench.kolvex.Notes.desktop").string()},
      {.bundleIdentifier = "bench.kolvex.Big",
       .name = "Big",
       .path = (entries / "bench.kolvex.Big.desktop").string()}};
}

// The same block with apps run by launchers, whose rules read more of the owner's processes.
std::vector<kolvex::FocusApplication> blockedWithLaunchers() {
  const auto entries = machine->dir / "applications";
  auto applications = blockedApplications();
  for (const char* id : {"bench.kolvex.Wine", "bench.kolvex.Steam", "bench.kolvex.Image"}) {
    applications.push_back({.bundleIdentifier = id,
                            .name = id,
                            .path = (entries / (std::string(id) + ".desktop")).string()});
  }
  return applications;
}

// The reports of the kernel's process-events connector, gathered on its reading thread and
// handed to the rules before each scan, as the service's queue does.
class Reports final : public kolvex::platform::ExecEventSink {
 public:
  void executed(int pid) override {
    std::lock_guard lock(mutex_);
    pids_.push_back(pid);
  }
  void lost() override {
    std::lock_guard lock(mutex_);
    lost_ = true;
  }
  void deliver(kolvex::ApplicationRules& rules,
               const std::vector<kolvex::FocusApplication>& applications, double now) {
    std::vector<int> pids;
    bool lost = false;
    {
      std::lock_guard lock(mutex_);
      pids.swap(pids_);
      lost = std::exchange(lost_, false);
    }
    if (lost) rules.reportsLost();
    for (const int pid : pids) rules.enforceProcess(applications, kOwner, pid, now);
  }

 private:
  std::mutex mutex_;
  std::vector<int> pids_;
  bool lost_ = false;
};

class NoLog final : public kolvex::platform::SystemLog {
 public:
  void write(kolvex::platform::Severity, const std::string& message,
             const std::vector<kolvex::platform::LogField>&) override {
    std::fprintf(stderr, "%s\n", message.c_str());
  }
  void status(const std::string&) override {}
};

// The service's own platform pieces, and the rules built on them.
struct Service {
  std::shared_ptr<kolvex::platform::ProcessTable> processes =
      kolvex::platform::makeLinuxProcessTable();
  std::shared_ptr<kolvex::platform::BundleReader> bundles =
      kolvex::platform::makeLinuxBundleReader();
  std::shared_ptr<kolvex::platform::DesktopEntryReader> desktopEntries =
      kolvex::platform::makeLinuxDesktopEntryReader(machine->desktopLocations());
  std::shared_ptr<kolvex::platform::ContentDigester> digester =
      kolvex::platform::makeLinuxContentDigester();
  kolvex::ApplicationRules rules{*processes, *bundles, desktopEntries.get(), digester.get()};
};

// Scans of the block, one a second as the service's clock goes; the reports that came in since
// the last one are handed over first, and count.
void scanFollowingReports(benchmark::State& state,
                          const std::vector<kolvex::FocusApplication>& applications) {
  Service service;
  Reports reports;
  const auto events = kolvex::platform::makeLinuxExecEvents(std::make_shared<NoLog>());
  if (!events) {
    state.SkipWithError("no process-events connector");
    return;
  }
  events->setSink(&reports);
  events->subscribe();
  service.rules.followReports(true);
  double now = 1000.0;
  for (auto _ : state) {
    reports.deliver(service.rules, applications, now);
    service.rules.enforce(applications, kOwner, now);
    now += 1.0;
  }
  events->unsubscribe();
  events->setSink(nullptr);
  state.counters["cachedBundles"] = static_cast<double>(service.rules.bundleCacheSize());
  state.counters["known"] = static_cast<double>(service.rules.knownCount());
}

void BM_ApplicationScan(benchmark::State& state) {
  scanFollowingReports(state, blockedApplications());
}

void BM_ApplicationScanWithLaunchers(benchmark::State& state) {
  scanFollowingReports(state, blockedWithLaunchers());
}

// Where no reports arrive, each scan reads every process of the owner's.
void BM_ApplicationScanEveryProcess(benchmark::State& state) {
  Service service;
  const auto applications = blockedWithLaunchers();
  double now = 1000.0;
  for (auto _ : state) service.rules.enforce(applications, kOwner, now += 1.0);
}

void BM_DigestXXH3(benchmark::State& state) {
  const auto digester = kolvex::platform::makeLinuxContentDigester();
  const int fd = ::open(machine->bigProgram().c_str(), O_RDONLY | O_CLOEXEC);
  for (auto _ : state) benchmark::DoNotOptimize(digester->digest(fd));
  ::close(fd);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kBigProgramBytes));
}

void BM_DigestSha256(benchmark::State& state) {
  std::vector<unsigned char> chunk(256 * 1024);
  const int fd = ::open(machine->bigProgram().c_str(), O_RDONLY | O_CLOEXEC);
  for (auto _ : state) {
    GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
    off_t at = 0;
    for (ssize_t got; (got = ::pread(fd, chunk.data(), chunk.size(), at)) > 0; at += got) {
      g_checksum_update(checksum, chunk.data(), got);
    }
    benchmark::DoNotOptimize(g_checksum_get_string(checksum));
    g_checksum_free(checksum);
  }
  ::close(fd);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kBigProgramBytes));
}

// The check an exec report posts, timed for each of `kExecChecks` starts: half of the blocked
// program itself, half of a copy (known by its content; digested at its first start only).
// The processes ignore SIGTERM, so that each start is a new process found running.
void execChecks() {
  Service service;
  const auto applications = blockedApplications();
  // As in the service, whose exec reports come while it keeps what it found out.
  service.rules.followReports(true);
  service.rules.enforce(applications, kOwner, 1000.0);
  std::vector<double> milliseconds;
  for (int index = 0; index < kExecChecks; ++index) {
    const auto program = index % 2 == 0 ? machine->bigProgram() : machine->bigCopy();
    ChildProcess child = ChildProcess::start(
        program.string(), {"60"},
        ChildOptions{.realUid = kOwner, .effectiveUid = kOwner, .ignoreTerminate = true});
    const auto start = std::chrono::steady_clock::now();
    service.rules.enforceProcess(applications, kOwner, child.pid(), 1000.0);
    milliseconds.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
  }
  std::sort(milliseconds.begin(), milliseconds.end());
  const auto at = [&](double share) {
    return milliseconds[static_cast<std::size_t>(share * (milliseconds.size() - 1) + 0.5)];
  };
  std::printf(
      "exec check of the 200 MB program and a copy, %d starts: p50 %.3f ms, p99 %.3f ms, "
      "max %.3f ms (goal: p99 under 5 ms); %zu requested\n",
      kExecChecks, at(0.5), at(0.99), milliseconds.back(), service.rules.requestedCount());
}

BENCHMARK(BM_BareProcWalk)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ApplicationScan)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ApplicationScanWithLaunchers)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ApplicationScanEveryProcess)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DigestXXH3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DigestSha256)->Unit(benchmark::kMillisecond);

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
    execChecks();
  }
  const auto ratio = [](std::map<std::string, double>& times,
                        const char* scan = "BM_ApplicationScan") {
    const double walk = times["BM_BareProcWalk"];
    return walk > 0 ? times[scan] / walk : 0.0;
  };
  if (reporter.realTimes.contains("BM_BareProcWalk") &&
      reporter.realTimes.contains("BM_ApplicationScan")) {
    std::printf("scan / bare walk: %.2fx real time, %.2fx CPU time (target: at most 1.20x)\n",
                ratio(reporter.realTimes), ratio(reporter.cpuTimes));
  }
  if (reporter.realTimes.contains("BM_ApplicationScanWithLaunchers")) {
    constexpr const char* kScan = "BM_ApplicationScanWithLaunchers";
    std::printf(
        "scan with launcher apps / bare walk: %.2fx real time, %.2fx CPU time (target: at most "
        "1.20x)\n",
        ratio(reporter.realTimes, kScan), ratio(reporter.cpuTimes, kScan));
  }
  if (reporter.realTimes.contains("BM_ApplicationScanEveryProcess")) {
    constexpr const char* kScan = "BM_ApplicationScanEveryProcess";
    std::printf(
        "scan with launcher apps reading every process (no reports) / bare walk: %.2fx real "
        "time, %.2fx CPU time\n",
        ratio(reporter.realTimes, kScan), ratio(reporter.cpuTimes, kScan));
  }
  benchmark::Shutdown();
  return 0;
}
