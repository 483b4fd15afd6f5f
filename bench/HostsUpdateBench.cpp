// A hosts update on a 4 MiB, 100,000-line hosts file (the size that ad-blocking lists install),
// beside a plain write, fsync and rename of the same bytes. Each iteration changes the section,
// so both rewrite the whole file every time. The name-cache flush runs no tool here: its cost
// does not depend on the file. The ratio of the two is printed at the end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "enforcement/HostsSection.hpp"
#include "platform/linux/LinuxFactories.hpp"
#include "support/TempDir.hpp"

namespace {

constexpr std::size_t kLines = 100000;
constexpr std::size_t kBytes = 4 * 1024 * 1024;

// 100,000 lines of about 42 bytes, 4 MiB in all.
std::string largeHostsText() {
  std::string text;
  text.reserve(kBytes);
  for (std::size_t line = 0; line < kLines; ++line) {
    char buffer[64];
    const int length =
        std::snprintf(buffer, sizeof buffer, "0.0.0.0 ads%06zu.tracker-network.test", line);
    text.append(buffer, static_cast<std::size_t>(length));
    const std::size_t wanted = kBytes * (line + 1) / kLines;
    if (text.size() + 1 < wanted) text.append(wanted - text.size() - 1, ' ');
    text.push_back('\n');
  }
  return text;
}

class SilentTools final : public kolvex::platform::ToolLauncher {
 public:
  kolvex::Result<kolvex::platform::ToolExit> run(const kolvex::platform::ToolRequest&) override {
    return kolvex::platform::ToolExit{};
  }
};

// Two lists that alternate, so every update rewrites the file.
const std::vector<std::string> kBlocks[2] = {{"news.example", "video.example"},
                                             {"social.example", "video.example"}};

void BM_PlainWriteSyncRename(benchmark::State& state) {
  const kolvex::test::TempDir dir;
  const auto target = dir / "hosts";
  const std::string texts[2] = {*kolvex::replaceHostsSection(largeHostsText(), kBlocks[0]),
                                *kolvex::replaceHostsSection(largeHostsText(), kBlocks[1])};
  std::size_t turn = 0;
  for (auto _ : state) {
    const std::string& text = texts[turn++ % 2];
    const auto temporary = dir / ".hosts.new";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    for (std::size_t done = 0; done < text.size();) {
      const auto written = ::write(fd, text.data() + done, text.size() - done);
      if (written <= 0) break;
      done += static_cast<std::size_t>(written);
    }
    ::fsync(fd);
    ::close(fd);
    std::filesystem::rename(temporary, target);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * texts[0].size()));
}

void BM_UpdateHostsFile(benchmark::State& state) {
  const kolvex::test::TempDir dir;
  kolvex::platform::Platform platform;
  platform.paths.hostsFile = dir / "hosts";
  platform.paths.dscacheutil = "/bench/dscacheutil";
  platform.paths.killall = "/bench/killall";
  platform.newUuid = [] { return kolvex::platform::randomUuid(); };
  platform.files = kolvex::platform::makeLinuxFileSystem();
  platform.tools = std::make_shared<SilentTools>();
  kolvex::test::writeFile(platform.paths.hostsFile, largeHostsText());
  std::size_t turn = 0;
  for (auto _ : state) {
    if (!kolvex::updateHostsFile(platform, kBlocks[turn++ % 2])) {
      state.SkipWithError("the update failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(
      state.iterations() * std::filesystem::file_size(platform.paths.hostsFile)));
}

BENCHMARK(BM_PlainWriteSyncRename)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UpdateHostsFile)->Unit(benchmark::kMillisecond)->UseRealTime();

// Keeps the real time per iteration of each benchmark (the median when runs are repeated).
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const std::string& name = run.run_name.function_name;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (median || (run.run_type == Run::RT_Iteration && !medians_.contains(name))) {
        realTimes[name] = run.GetAdjustedRealTime();
        if (median) medians_.insert(name);
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> realTimes;

 private:
  std::set<std::string> medians_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto& times = reporter.realTimes;
  if (times.contains("BM_PlainWriteSyncRename") && times.contains("BM_UpdateHostsFile")) {
    const double plain = times["BM_PlainWriteSyncRename"];
    const double update = times["BM_UpdateHostsFile"];
    std::printf(
        "plain write+fsync+rename: %.2f ms   updateHostsFile: %.2f ms   ratio: %.2fx (target: "
        "under 1.50x)\n",
        plain, update, plain > 0 ? update / plain : 0.0);
  }
  benchmark::Shutdown();
  return 0;
}
