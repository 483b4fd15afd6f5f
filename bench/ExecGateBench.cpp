// What the exec gate costs the machine: an exec storm of another user, and single execs timed
// one after another, each with nothing watching, with exec events alone (the service's path:
// reports batched onto a serial queue that checks each process) and with the gate in force
// beside exec events: as shipped, where a program once allowed is not asked about again, and
// asking at every exec, the cost of each answer. Single execs alternate with execs of the
// same program on a tmpfs that no mark reaches ("+p50", "+p99": what the gate adds under the
// same load). Memory of this process, which holds the gate, before and after the storm.
//
//   ExecGateBench PROGRAM [STORM_SECONDS] [STORM_PROCESSES] [SINGLE_EXECS]
//
// PROGRAM (tests/e2e bare-true) is copied to a tmpfs that this process mounts in a mount
// namespace of its own, and the gate marks that tmpfs alone: no exec of the machine is gated.
// As root. Goals: the storm keeps at least 90 % of its rate with the gate in force; an exec's
// added latency stays under 1 ms at p99 for programs that are not blocked; memory is flat.

#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "common/SerialQueue.hpp"
#include "enforcement/ApplicationRules.hpp"
#include "platform/exec/linux/FanotifyExecGate.hpp"
#include "platform/linux/LinuxFactories.hpp"
#include "service/ExecCheckBatch.hpp"

namespace {

using namespace kolvex;
using Clock = std::chrono::steady_clock;

constexpr uid_t kOwner = 4711;
constexpr uid_t kOther = 4712;

class StderrLog final : public platform::SystemLog {
 public:
  void write(platform::Severity, const std::string& line,
             const std::vector<platform::LogField>&) override {
    std::cerr << "log: " << line << "\n";
  }
  void status(const std::string&) override {}
};

long rssKib() {
  std::ifstream status("/proc/self/status");
  std::string key;
  long value = 0;
  while (status >> key) {
    if (key == "VmRSS:") {
      status >> value;
      return value;
    }
  }
  return 0;
}

double microseconds(Clock::duration duration) {
  return std::chrono::duration<double, std::micro>(duration).count();
}

// One exec of `program` as `uid`: the time from fork until the exec went through (the
// close-on-exec pipe closes), then the wait for its end.
double timedExec(const std::string& program, uid_t uid) {
  int done[2];
  if (::pipe2(done, O_CLOEXEC) != 0) return -1;
  const auto started = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setresgid(65534, 65534, 65534) == 0 && ::setresuid(uid, uid, uid) == 0) {
      ::execl(program.c_str(), program.c_str(), nullptr);
    }
    ::_exit(127);
  }
  ::close(done[1]);
  char byte;
  while (::read(done[0], &byte, 1) > 0) {
  }
  const auto through = Clock::now();
  ::close(done[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return microseconds(through - started);
}

bool exitsWithZero(const std::string& program, uid_t uid) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setresgid(65534, 65534, 65534) == 0 && ::setresuid(uid, uid, uid) == 0) {
      ::execl(program.c_str(), program.c_str(), nullptr);
    }
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Execs per second of `processes` processes of `kOther` starting `program` in a loop.
double storm(const std::string& program, int processes, int seconds) {
  auto* counts = static_cast<std::atomic<long>*>(::mmap(nullptr, sizeof(std::atomic<long>) * 64,
                                                        PROT_READ | PROT_WRITE,
                                                        MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  for (int i = 0; i < processes; ++i) new (&counts[i]) std::atomic<long>(0);
  const auto end = Clock::now() + std::chrono::seconds(seconds);
  std::vector<pid_t> workers;
  for (int i = 0; i < processes; ++i) {
    const pid_t worker = ::fork();
    if (worker == 0) {
      if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(kOther, kOther, kOther) != 0) {
        ::_exit(1);
      }
      while (Clock::now() < end) {
        const pid_t child = ::fork();
        if (child == 0) {
          ::execl(program.c_str(), program.c_str(), nullptr);
          ::_exit(127);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) counts[i].fetch_add(1);
      }
      ::_exit(0);
    }
    workers.push_back(worker);
  }
  for (const pid_t worker : workers) ::waitpid(worker, nullptr, 0);
  long total = 0;
  for (int i = 0; i < processes; ++i) total += counts[i].load();
  ::munmap(counts, sizeof(std::atomic<long>) * 64);
  return double(total) / seconds;
}

struct Percentiles {
  double p50 = 0, p99 = 0, max = 0;
};

Percentiles percentiles(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const auto at = [&](double p) { return values[std::size_t(p * (values.size() - 1) + 0.5)]; };
  return {at(0.5), at(0.99), values.back()};
}

// What watches execs in one mode; each part stays for the whole measurement of that mode.
struct Watchers {
  std::shared_ptr<platform::ExecEventSource> events;
  std::unique_ptr<SerialQueue> queue;
  std::unique_ptr<ExecCheckBatch> batch;
  std::shared_ptr<platform::ProcessTable> processes;
  std::shared_ptr<platform::BundleReader> bundles;
  std::unique_ptr<ApplicationRules> rules;
  std::shared_ptr<platform::ExecGate> gate;

  ~Watchers() {
    if (events) {
      events->unsubscribe();
      events->setSink(nullptr);
    }
    gate.reset();
  }
};

// The service's exec-events path: reports batched onto a serial queue, each process checked
// against a block of the owner with one application.
void watchEvents(Watchers& watchers, const std::shared_ptr<platform::SystemLog>& log) {
  watchers.events = platform::makeLinuxExecEvents(log);
  if (!watchers.events) return;
  watchers.processes = platform::makeLinuxProcessTable();
  watchers.bundles = platform::makeLinuxBundleReader();
  watchers.rules = std::make_unique<ApplicationRules>(*watchers.processes, *watchers.bundles);
  watchers.queue = std::make_unique<SerialQueue>("bench.queue");
  static const std::vector<FocusApplication> applications = {
      {"com.example.blocked", "Blocked", "/nonexistent/Blocked.app"}};
  auto* rules = watchers.rules.get();
  auto* queue = watchers.queue.get();
  watchers.batch = std::make_unique<ExecCheckBatch>(ExecCheckBatch::Actions{
      .post = [queue](std::function<void()> work) { queue->post(std::move(work)); },
      .check = [rules](int pid) { rules->enforceProcess(applications, kOwner, pid, 0); },
      .scan = [rules] { rules->enforce(applications, kOwner, 0); },
  });
  watchers.events->setSink(watchers.batch.get());
  watchers.events->subscribe();
}

void watchWithGate(Watchers& watchers, const std::string& gated, const std::string& blocked,
                   const std::shared_ptr<platform::SystemLog>& log, bool forget) {
  platform::FanotifyGateOptions options;
  options.forgetAllowedFiles = forget;
  options.targets = [gated] {
    std::ifstream in("/proc/self/mountinfo");
    std::stringstream table;
    table << in.rdbuf();
    std::vector<platform::fanotify::MarkTarget> ours;
    for (auto& target : platform::fanotify::execFileSystems(table.str())) {
      if (target.type == "tmpfs" && target.path == gated) ours.push_back(target);
    }
    return ours;
  };
  options.digest = [](int) { return std::optional<platform::ContentDigest>(); };
  options.log = log;
  watchers.gate = platform::makeFanotifyExecGate(options);
  struct stat status {};
  ::stat(blocked.c_str(), &status);
  auto identities = std::make_shared<platform::ProgramIdentities>();
  identities->owner = kOwner;
  identities->files.insert({status.st_dev, status.st_ino});
  watchers.gate->enforce(identities);
  if (watchers.gate->state() != platform::ExecDenialState::inForce) {
    std::cerr << "the gate is not in force\n";
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || ::geteuid() != 0) {
    std::cerr << "usage (as root): ExecGateBench PROGRAM [STORM_SECONDS] [STORM_PROCESSES] "
                 "[SINGLE_EXECS]\n";
    return 2;
  }
  const int stormSeconds = argc > 2 ? std::atoi(argv[2]) : 10;
  const int stormProcesses = argc > 3 ? std::atoi(argv[3]) : 8;
  const int singleExecs = argc > 4 ? std::atoi(argv[4]) : 2000;
  // Everything below happens in a tmpfs of this process's own mount namespace.
  if (::unshare(CLONE_NEWNS) != 0 ||
      ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    std::perror("no mount namespace of our own");
    return 1;
  }
  char pattern[] = "/tmp/kolvex-gate-bench-XXXXXX";
  const std::string gated = ::mkdtemp(pattern);
  ::chmod(gated.c_str(), 0755);
  if (::mount("kvx-gate-bench", gated.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0) {
    std::perror("tmpfs");
    return 1;
  }
  // The same program on a second tmpfs that no mark reaches: its execs, interleaved with the
  // gated ones, see the same load, so the difference is what the gate adds.
  char plainPattern[] = "/tmp/kolvex-gate-bench-plain-XXXXXX";
  const std::string plain = ::mkdtemp(plainPattern);
  ::chmod(plain.c_str(), 0755);
  if (::mount("kvx-gate-bench", plain.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0) {
    std::perror("tmpfs");
    return 1;
  }
  const std::string unmarked = plain + "/true";
  std::filesystem::copy_file(argv[1], unmarked);
  ::chmod(unmarked.c_str(), 0755);
  const std::string program = gated + "/true";
  const std::string blocked = gated + "/blocked";
  std::filesystem::copy_file(argv[1], program);
  std::filesystem::copy_file(argv[1], blocked);
  ::chmod(program.c_str(), 0755);
  ::chmod(blocked.c_str(), 0755);
  auto log = std::make_shared<StderrLog>();

  std::printf("%-24s %12s %10s %10s %10s %10s %10s %12s\n", "mode", "storm exec/s", "p50 us",
              "p99 us", "max us", "+p50 us", "+p99 us", "RSS KiB +/-");
  double baseRate = 0;
  for (const std::string mode :
       {"none", "exec events", "gate + exec events", "gate asking every exec"}) {
    Watchers watchers;
    if (mode != "none") watchEvents(watchers, log);
    if (mode.starts_with("gate")) {
      watchWithGate(watchers, gated, blocked, log, mode == "gate + exec events");
    }
    for (int i = 0; i < 50; ++i) timedExec(program, kOther);  // warm up
    std::vector<double> single;
    std::vector<double> beside;
    for (int i = 0; i < singleExecs; ++i) {
      single.push_back(timedExec(program, kOther));
      beside.push_back(timedExec(unmarked, kOther));
    }
    const long rssBefore = rssKib();
    const double rate = storm(program, stormProcesses, stormSeconds);
    const long rssAfter = rssKib();
    if (mode == "none") baseRate = rate;
    const Percentiles p = percentiles(single);
    const Percentiles b = percentiles(beside);
    std::printf("%-24s %12.0f %10.1f %10.1f %10.1f %10.1f %10.1f %12ld   (%.0f %% of none)\n",
                mode.c_str(), rate, p.p50, p.p99, p.max, p.p50 - b.p50, p.p99 - b.p99,
                rssAfter - rssBefore, 100 * rate / baseRate);
    if (mode.starts_with("gate")) {
      std::printf("the blocked program, its owner: %s\n",
                  exitsWithZero(blocked, kOwner) ? "ran (the gate failed)" : "denied");
    }
  }
  for (const std::string& directory : {gated, plain}) {
    ::umount2(directory.c_str(), MNT_DETACH);
    ::rmdir(directory.c_str());
  }
  return 0;
}
