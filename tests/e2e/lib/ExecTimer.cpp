// Measures how long a blocked application lives after its exec, for the end-to-end test and
// the latency benchmark. One executable, three roles:
//   exec-timer app                  the blocked application: on SIGTERM it writes the time
//                                   since its exec (ns) to standard output and ends
//   exec-timer launch COUNT APP     starts APP (a copy of this file) COUNT times in a row and
//                                   prints one line per start, then a summary; a start whose
//                                   exec was refused never ran, and is gone 0 ms after it
//   exec-timer storm SECONDS PROCS [PROGRAM]
//                                   runs PROGRAM (/bin/true) as fast as PROCS processes can,
//                                   for SECONDS, and prints the rate and its CPU cost per exec
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

std::int64_t nowNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

// --- the application ---------------------------------------------------------------------

std::int64_t execStamp = 0;

void onTerminate(int) {
  char text[32];
  std::int64_t value = nowNs() - execStamp;
  int length = 0;
  char reversed[32];
  do {
    reversed[length++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0 && length < 30);
  for (int i = 0; i < length; ++i) text[i] = reversed[length - 1 - i];
  text[length++] = '\n';
  (void)!write(STDOUT_FILENO, text, static_cast<std::size_t>(length));
  _exit(0);
}

// As early as the program can: a SIGTERM before this has its default effect, which the
// launcher sees as a death without a record.
__attribute__((constructor)) void armHandler() {
  if (const char* stamp = std::getenv("KVX_EXEC_NS")) execStamp = std::strtoll(stamp, nullptr, 10);
  signal(SIGTERM, onTerminate);
}

int runApplication() {
  const timespec tenSeconds{10, 0};
  nanosleep(&tenSeconds, nullptr);
  return 3;  // never terminated
}

// --- the launcher ------------------------------------------------------------------------

struct Start {
  double termMs = -1;  // exec to SIGTERM as the handler saw it; -1 when it had no time to
  double deadMs = -1;  // exec to the launcher seeing it gone
  int execError = 0;   // the exec's errno when it was refused
};

Start startOnce(const char* application, std::int64_t* sharedStamp) {
  int out[2];
  int failure[2];  // closed by a successful exec, carries its errno otherwise
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(failure, O_CLOEXEC) != 0) std::exit(2);
  const pid_t child = fork();
  if (child == 0) {
    dup2(out[1], STDOUT_FILENO);
    const std::int64_t stamp = nowNs();
    *sharedStamp = stamp;
    const std::string variable = "KVX_EXEC_NS=" + std::to_string(stamp);
    putenv(const_cast<char*>(variable.c_str()));
    execl(application, application, "app", static_cast<char*>(nullptr));
    const int error = errno;
    (void)!write(failure[1], &error, sizeof error);
    _exit(127);
  }
  close(out[1]);
  close(failure[1]);
  int execError = 0;
  const bool refused = read(failure[0], &execError, sizeof execError) == sizeof execError;
  close(failure[0]);
  if (refused) {
    close(out[0]);
    waitpid(child, nullptr, 0);
    return Start{.termMs = 0, .deadMs = 0, .execError = execError};
  }
  std::string text;
  char buffer[64];
  pollfd wait{out[0], POLLIN, 0};
  // Bounded: an application that nobody closes is killed after 5 s and counts as such.
  while (poll(&wait, 1, 5000) > 0) {
    const ssize_t got = read(out[0], buffer, sizeof buffer);
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  close(out[0]);
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  Start start;
  start.deadMs = static_cast<double>(nowNs() - *sharedStamp) / 1e6;
  if (!text.empty()) start.termMs = std::strtod(text.c_str(), nullptr) / 1e6;
  return start;
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

int runLauncher(int count, const char* application) {
  auto* sharedStamp = static_cast<std::int64_t*>(mmap(
      nullptr, sizeof(std::int64_t), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  std::vector<double> term;
  std::vector<double> dead;
  int unrecorded = 0;
  int refused = 0;
  for (int i = 0; i < count; ++i) {
    const Start start = startOnce(application, sharedStamp);
    if (start.execError != 0) {
      ++refused;
      std::printf("start %d refused %s term_ms 0 dead_ms 0\n", i + 1,
                  std::strerror(start.execError));
    } else {
      std::printf("start %d term_ms %.3f dead_ms %.3f\n", i + 1, start.termMs, start.deadMs);
    }
    // A start closed before its handler existed counts with the time it was seen gone.
    if (start.termMs < 0) ++unrecorded;
    term.push_back(start.termMs < 0 ? start.deadMs : start.termMs);
    dead.push_back(start.deadMs);
    const timespec gap{0, 20'000'000};
    nanosleep(&gap, nullptr);
  }
  std::printf(
      "summary starts %d exec_to_sigterm_ms p50 %.2f p99 %.2f max %.2f"
      " exec_to_gone_ms max %.2f unrecorded %d refused %d gone_ms_p50 %.2f\n",
      count, percentile(term, 0.5), percentile(term, 0.99), percentile(term, 1.0),
      percentile(dead, 1.0), unrecorded, refused, percentile(dead, 0.5));
  return 0;
}

// --- the storm ---------------------------------------------------------------------------

// The processors this process may run on, in order; one worker is pinned to each in turn, so
// that a worker and the children it waits for wake on the same processor.
std::vector<int> usableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> processors;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &set)) processors.push_back(cpu);
    }
  }
  return processors;
}

void pinTo(int processor) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(processor, &set);
  sched_setaffinity(0, sizeof set, &set);
}

// vfork: the child borrows the worker's memory until its exec, so nothing of the worker is
// copied and a start costs its exec and its exit. A function of its own, so that the child
// touches nothing of its caller's frame before it execs or ends.
__attribute__((noinline)) pid_t startProgram(const char* program, char* const* arguments) {
  const pid_t child = vfork();
  if (child == 0) {
    execve(program, arguments, environ);
    _exit(127);
  }
  return child;
}

long stormWorker(const char* program, std::int64_t end) {
  char* arguments[] = {const_cast<char*>(program), nullptr};
  long done = 0;
  while (nowNs() < end) {
    const pid_t child = startProgram(program, arguments);
    int status = 0;
    if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
        WEXITSTATUS(status) != 127) {
      ++done;
    }
  }
  return done;
}

// CPU time of every worker and every start they waited for, per start: the storm's own cost,
// which bounds the rate this machine allows whatever the generator does.
double cpuMsPerStart(long starts) {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  const double seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  return starts > 0 ? seconds * 1000 / static_cast<double>(starts) : 0;
}

int runStorm(double seconds, int processes, const char* program) {
  auto* total = static_cast<std::atomic<long>*>(mmap(nullptr, sizeof(std::atomic<long>),
                                                     PROT_READ | PROT_WRITE,
                                                     MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  new (total) std::atomic<long>(0);
  const std::vector<int> processors = usableProcessors();
  const std::int64_t began = nowNs();
  const std::int64_t end = began + static_cast<std::int64_t>(seconds * 1e9);
  std::vector<pid_t> workers;
  for (int w = 0; w < processes; ++w) {
    const pid_t worker = fork();
    if (worker == 0) {
      if (!processors.empty()) pinTo(processors[static_cast<std::size_t>(w) % processors.size()]);
      total->fetch_add(stormWorker(program, end));
      _exit(0);
    }
    workers.push_back(worker);
  }
  for (const pid_t worker : workers) waitpid(worker, nullptr, 0);
  const double elapsed = static_cast<double>(nowNs() - began) / 1e9;
  const long execs = total->load();
  std::printf("storm execs %ld seconds %.2f per_second %.0f cpu_ms_per_exec %.3f program %s\n",
              execs, elapsed, static_cast<double>(execs) / elapsed, cpuMsPerStart(execs), program);
  return execs > 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string role = argc > 1 ? argv[1] : "";
  if (role == "app") return runApplication();
  if (role == "launch" && argc == 4) return runLauncher(std::atoi(argv[2]), argv[3]);
  if (role == "storm" && (argc == 4 || argc == 5)) {
    return runStorm(std::atof(argv[2]), std::atoi(argv[3]), argc == 5 ? argv[4] : "/bin/true");
  }
  std::fprintf(stderr, "usage: %s app | launch COUNT APP | storm SECONDS PROCESSES [PROGRAM]\n",
               argv[0]);
  return 2;
}
