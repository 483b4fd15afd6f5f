// The exec gate on a tmpfs of the test's own: what it denies, what it logs, its watchdog, its
// fallbacks. One file past 300 lines: its cases share one sandbox fixture and its helpers.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <thread>

#include "platform/exec/linux/FanotifyExecGate.hpp"
#include "support/GateSandbox.hpp"
#include "support/TestPlatform.hpp"

namespace kolvex {
namespace {

using namespace std::chrono_literals;
using platform::ExecDenialState;
using test::RunAs;

constexpr uid_t kOwner = 4711;
constexpr uid_t kOther = 4712;

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

// The gate's regular lines (denial started or ended, a refusal) by their KOLVEX_EXEC_DENIAL
// field, in order; or, for `kind` empty, the messages of every other line: its problems.
std::vector<std::string> linesOf(const test::RecordingLog& log, const std::string& kind) {
  std::vector<std::string> found;
  for (const auto& entry : log.entries()) {
    std::string denial;
    for (const auto& field : entry.fields) {
      if (field.name == "KOLVEX_EXEC_DENIAL") denial = field.value;
    }
    if (denial == kind) found.push_back(entry.message);
  }
  return found;
}
std::vector<std::string> problems(const test::RecordingLog& log) {
  return linesOf(log, "");
}

// A stand-in for the content digest: the file's bytes, folded into 16.
std::optional<platform::ContentDigest> foldedBytes(int fd) {
  platform::ContentDigest digest{};
  char buffer[4096];
  off_t offset = 0;
  ssize_t size;
  while ((size = ::pread(fd, buffer, sizeof buffer, offset)) > 0) {
    for (ssize_t i = 0; i < size; ++i) digest[(offset + i) % 16] ^= buffer[i] + (offset + i);
    offset += size;
  }
  if (size < 0) return std::nullopt;
  return digest;
}

// The files this process's fanotify groups leave out of their events (inode ignore marks). A
// group that two descriptors reach (the answering thread holds its own) shows its marks twice.
int ignoreMarks() {
  std::set<std::string> marks;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fdinfo")) {
    std::istringstream lines(test::readFile(entry.path()));
    for (std::string line; std::getline(lines, line);) {
      // The program files' open marks are inode marks too, with nothing ignored.
      const auto ignored = line.find("ignored_mask:");
      if (line.starts_with("fanotify ino:") && ignored != line.npos &&
          line.compare(ignored, 15, "ignored_mask:0 ") != 0) {
        marks.insert(line);
      }
    }
  }
  return static_cast<int>(marks.size());
}

platform::FileKey keyOf(const std::filesystem::path& path) {
  struct stat status {};
  ::stat(path.c_str(), &status);
  return {status.st_dev, status.st_ino};
}

// The identities of a block of `owner` whose one program is `program`, by file and content.
std::shared_ptr<const platform::ProgramIdentities> blockOf(const std::filesystem::path& program,
                                                           uid_t owner = kOwner) {
  auto identities = std::make_shared<platform::ProgramIdentities>();
  identities->owner = owner;
  identities->files.insert(keyOf(program));
  identities->paths.insert(program.string());
  const int fd = ::open(program.c_str(), O_RDONLY | O_CLOEXEC);
  const auto size = static_cast<std::uint64_t>(std::filesystem::file_size(program));
  identities->contents.insert({size, *foldedBytes(fd)});
  identities->sizes.insert(size);
  ::close(fd);
  return identities;
}

// How a child as `who` fared: with `argv`, its exit status (0 when it ran through), or 128 + the
// errno of its exec; without, the errno of its open of `path` (0 when it opened).
int asUser(test::RunAs who, const std::filesystem::path& path, std::vector<std::string> argv = {}) {
  std::vector<char*> arguments;
  for (auto& argument : argv) arguments.push_back(argument.data());
  arguments.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
        ::setresuid(who.real, who.effective, who.effective) != 0) {
      ::_exit(126);
    }
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDERR_FILENO);
    if (argv.empty()) {
      const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      ::_exit(fd >= 0 ? 0 : errno);
    }
    ::execv(path.c_str(), arguments.data());
    ::_exit(128 + errno);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class FanotifyExecGateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "gating execs needs root";
    ASSERT_TRUE(test::GateSandbox::enterOwnMountNamespace())
        << "no mount namespace of our own: no gate may be created";
    sandbox_.emplace();
    ASSERT_TRUE(sandbox_->ready()) << "no tmpfs of our own";
    blocked_ = sandbox_->program("blocked", "the blocked one");
    copy_ = sandbox_->root() / "copy-of-blocked";
    std::filesystem::copy_file(blocked_, copy_);
    ::chmod(copy_.c_str(), 0755);
    // As long as the blocked program, so only its digest tells them apart.
    sameSize_ = sandbox_->program("same-size", "the blocked onf");
    unrelated_ = sandbox_->program("unrelated", "something else entirely");
  }

  platform::FanotifyGateOptions options() {
    platform::FanotifyGateOptions options;
    options.targets = sandbox_->targets();
    options.digest = [this](int fd) {
      ++digests_;
      return foldedBytes(fd);
    };
    options.log = log_;
    return options;
  }

  std::optional<test::GateSandbox> sandbox_;
  std::filesystem::path blocked_, copy_, sameSize_, unrelated_;
  std::shared_ptr<test::RecordingLog> log_ = std::make_shared<test::RecordingLog>();
  std::atomic<int> digests_ = 0;
};

TEST_F(FanotifyExecGateTest, DeniesTheBlocksProgramsToTheirOwnerAndNothingElse) {
  auto gate = platform::makeFanotifyExecGate(options());
  ASSERT_EQ(gate->state(), ExecDenialState::notInForce) << joined(log_->lines());
  gate->enforce(blockOf(blocked_));
  ASSERT_EQ(gate->state(), ExecDenialState::inForce) << joined(log_->lines());

  struct Case {
    const char* name;
    std::filesystem::path program;
    RunAs who;
    int error;
  };
  const Case cases[] = {
      {"the program, its owner", blocked_, {kOwner, kOwner}, EPERM},
      {"a copy, its owner", copy_, {kOwner, kOwner}, EPERM},
      {"the program, another user", blocked_, {kOther, kOther}, 0},
      {"a copy, another user", copy_, {kOther, kOther}, 0},
      {"the program, root", blocked_, {0, 0}, 0},
      // The owner by either user ID, as the scan and exec reports count them.
      {"the program, owner only as real user", blocked_, {kOwner, kOther}, EPERM},
      {"the program, owner only as effective user", blocked_, {kOther, kOwner}, EPERM},
      {"same size, other content, its owner", sameSize_, {kOwner, kOwner}, 0},
      {"unrelated, its owner", unrelated_, {kOwner, kOwner}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(test::runProgram(c.program, c.who).error, c.error);
  }
  EXPECT_EQ(gate->state(), ExecDenialState::inForce);
  EXPECT_TRUE(problems(*log_).empty()) << joined(log_->lines());

  // The block ends: the marks go, and its program runs again.
  gate->enforce(nullptr);
  EXPECT_EQ(gate->state(), ExecDenialState::notInForce);
  EXPECT_EQ(test::runProgram(blocked_, {kOwner, kOwner}).error, 0);
}

// The block's program files themselves cannot be opened by their owner, so neither a loader nor
// an interpreter started in the program's place, nor a copy, gets at them; others, root and the
// service (this process) read them.
TEST_F(FanotifyExecGateTest, TheOwnerCannotEvenOpenTheBlocksProgramFiles) {
  const auto elf = sandbox_->root() / "elf-program";
  std::filesystem::copy_file("/bin/true", elf);
  ::chmod(elf.c_str(), 0755);
  auto identities = std::make_shared<platform::ProgramIdentities>(*blockOf(blocked_));
  identities->files.insert(keyOf(elf));
  identities->paths.insert(elf.string());
  // A path that leads to a file of no identity is never marked, nor is a program file on a file
  // system that the gate does not mark for execs (here the test's own temporary folder).
  identities->paths.insert(unrelated_.string());
  const auto outside = sandbox_->root().parent_path() / "outside-program";
  test::writeFile(outside, "#!/bin/sh\nexit 0\n");
  ::chmod(outside.c_str(), 0644);
  identities->files.insert(keyOf(outside));
  identities->paths.insert(outside.string());
  auto gate = platform::makeFanotifyExecGate(options());
  gate->enforce(identities);
  ASSERT_EQ(gate->state(), ExecDenialState::inForce);

  const std::string loader = "/lib64/ld-linux-x86-64.so.2";
  struct Case {
    const char* name;
    test::RunAs who;
    std::filesystem::path path;
    std::vector<std::string> argv;
    int expected;
  };
  const Case cases[] = {
      {"the owner opens the program", {kOwner, kOwner}, blocked_, {}, EPERM},
      {"the owner opens the ELF program", {kOwner, kOwner}, elf, {}, EPERM},
      {"the owner's loader runs it", {kOwner, kOwner}, loader, {loader, elf.string()}, 127},
      {"the owner's shell reads the script", {kOwner, kOwner}, "/bin/sh", {"sh", blocked_}, 2},
      {"another user opens it", {kOther, kOther}, blocked_, {}, 0},
      {"another user's loader runs it", {kOther, kOther}, loader, {loader, elf.string()}, 0},
      {"root opens it", {0, 0}, elf, {}, 0},
      {"the owner opens an unrelated file", {kOwner, kOwner}, unrelated_, {}, 0},
      {"the owner opens a program file off the gate's file systems",
       {kOwner, kOwner},
       outside,
       {},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(asUser(c.who, c.path, c.argv), c.expected);
  }
  // The service itself, whose scan reads the programs of the block's processes.
  EXPECT_TRUE(test::readFile(blocked_).starts_with("#!/bin/sh"));
  const std::string opened =
      "refused to open " + elf.string() + " for uid " + std::to_string(kOwner);
  bool logged = false;
  // Real time: the gate's own threads write the log as the kernel's events come.
  for (auto deadline = std::chrono::steady_clock::now() + 2s;
       !logged && std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(5ms)) {
    const auto refused = linesOf(*log_, "refused");
    logged = std::ranges::any_of(refused, [&](const auto& line) { return line.contains(opened); });
  }
  EXPECT_TRUE(logged) << joined(log_->lines());

  // A new snapshot flushes the gate's file marks: the program files are marked again. So are
  // they when the answering thread takes back the files it left out.
  gate->enforce(std::make_shared<platform::ProgramIdentities>(*identities));
  EXPECT_EQ(asUser({kOwner, kOwner}, elf), EPERM);
  gate->enforce(nullptr);
  EXPECT_EQ(asUser({kOwner, kOwner}, elf), 0) << "the block is over";
  EXPECT_EQ(asUser({kOwner, kOwner}, loader, {loader, elf.string()}), 0);
}

// The answer to an open waits on a decision that stalls: the watchdog lets it through.
TEST_F(FanotifyExecGateTest, TheWatchdogCoversOpensOfTheProgramFiles) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto options = this->options();
  options.callerOf = [released](int) -> std::optional<platform::ExecCaller> {
    released.wait_for(10s);
    return platform::ExecCaller{kOwner, kOwner};
  };
  auto gate = platform::makeFanotifyExecGate(options);
  gate->enforce(blockOf(blocked_));
  ASSERT_EQ(gate->state(), ExecDenialState::inForce);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(asUser({kOwner, kOwner}, blocked_), 0) << "let through, not denied";
  // The bound, a quarter bound, and a busy machine: far from the 10 s the decision is held.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 100ms + 25ms + 400ms);
  EXPECT_EQ(gate->state(), ExecDenialState::notInForce);
  release.set_value();
}

// What an administrator finds in the journal: when denial starts and ends, and each refused
// program with its user, once per program per interval however often it is tried.
TEST_F(FanotifyExecGateTest, SaysWhenDenialStartsAndEndsAndWhatItRefused) {
  auto options = this->options();
  options.refusalLogInterval = 1500ms;
  auto gate = platform::makeFanotifyExecGate(options);
  gate->enforce(blockOf(blocked_));
  ASSERT_EQ(gate->state(), ExecDenialState::inForce);
  gate->enforce(blockOf(blocked_));  // a later snapshot is no new start
  const auto started = linesOf(*log_, "started");
  ASSERT_EQ(started.size(), 1u) << joined(log_->lines());
  EXPECT_NE(started[0].find("in force"), std::string::npos) << started[0];
  EXPECT_NE(started[0].find("uid " + std::to_string(kOwner) + " on 1 file system "),
            std::string::npos)
      << started[0];

  ASSERT_EQ(test::runProgram(blocked_, {kOwner, kOwner}).error, EPERM);
  // After the first refusal's line was timed; the runs below come well within the interval.
  const auto refusedAt = std::chrono::steady_clock::now();
  for (int i = 0; i < 4; ++i) ASSERT_EQ(test::runProgram(blocked_, {kOwner, kOwner}).error, EPERM);
  ASSERT_EQ(test::runProgram(copy_, {kOwner, kOwner}).error, EPERM);
  EXPECT_EQ(test::runProgram(blocked_, {kOther, kOther}).error, 0);
  // Written by another thread than the one that answered (real time: the gate's own thread).
  std::vector<std::string> refused;
  for (auto deadline = std::chrono::steady_clock::now() + 2s;
       (refused = linesOf(*log_, "refused")).size() < 2 &&
       std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_EQ(refused.size(), 2u) << joined(log_->lines());
  const std::string uid = "for uid " + std::to_string(kOwner);
  EXPECT_NE(refused[0].find(blocked_.string() + " " + uid), std::string::npos) << refused[0];
  EXPECT_NE(refused[1].find(copy_.string() + " " + uid), std::string::npos) << refused[1];
  const auto fields = log_->entries();
  EXPECT_TRUE(std::ranges::any_of(fields, [&](const auto& entry) {
    return std::ranges::find(entry.fields,
                             platform::LogField{"KOLVEX_EXEC_PROGRAM", blocked_.string()}) !=
           entry.fields.end();
  }));

  // Past the interval the same program gets its next line.
  std::this_thread::sleep_until(refusedAt + 1600ms);
  ASSERT_EQ(test::runProgram(blocked_, {kOwner, kOwner}).error, EPERM);
  gate->enforce(nullptr);  // writes what is still kept
  EXPECT_EQ(linesOf(*log_, "refused").size(), 3u) << joined(log_->lines());
  EXPECT_EQ(linesOf(*log_, "ended").size(), 1u) << joined(log_->lines());
  gate->enforce(nullptr);
  EXPECT_EQ(linesOf(*log_, "ended").size(), 1u) << "said once, when denial ended";
  EXPECT_TRUE(problems(*log_).empty()) << joined(log_->lines());
}

TEST_F(FanotifyExecGateTest, TheShellSaysTheExecIsNotPermitted) {
  auto gate = platform::makeFanotifyExecGate(options());
  gate->enforce(blockOf(blocked_));
  ASSERT_EQ(gate->state(), ExecDenialState::inForce);
  int said[2];
  ASSERT_EQ(::pipe(said), 0);
  // The shell itself comes from a file system the gate does not mark.
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(said[1], STDERR_FILENO);
    if (::setresgid(65534, 65534, 65534) == 0 && ::setresuid(kOwner, kOwner, kOwner) == 0) {
      ::execl("/bin/sh", "sh", "-c", blocked_.c_str(), nullptr);
    }
    ::_exit(127);
  }
  ::close(said[1]);
  std::string text;
  char buffer[512];
  ssize_t size;
  while ((size = ::read(said[0], buffer, sizeof buffer)) > 0) text.append(buffer, size);
  ::close(said[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_NE(WEXITSTATUS(status), 0);
  EXPECT_NE(text.find("Operation not permitted"), std::string::npos) << text;
}

TEST_F(FanotifyExecGateTest, SnapshotsReplaceEachOtherAndMarksFollowNewMounts) {
  // About marks, not the watchdog: on a busy machine an answer late by the shipped bound would
  // end denial half-way through and let the copy run, whatever the marks.
  auto generous = options();
  generous.answerBound = std::chrono::seconds(2);
  auto gate = platform::makeFanotifyExecGate(generous);
  gate->enforce(blockOf(blocked_));
  ASSERT_EQ(gate->state(), ExecDenialState::inForce);
  // Allowed, so its later execs are no longer asked about...
  EXPECT_EQ(test::runProgram(unrelated_, {kOwner, kOwner}).error, 0);
  EXPECT_EQ(ignoreMarks(), 1);

  // ...until another block's snapshot: the old program runs again, the new one does not.
  gate->enforce(blockOf(unrelated_));
  EXPECT_EQ(ignoreMarks(), 0);
  EXPECT_EQ(test::runProgram(blocked_, {kOwner, kOwner}).error, 0);
  EXPECT_EQ(test::runProgram(unrelated_, {kOwner, kOwner}).error, EPERM);

  // A file system mounted during the block, with a copy of the program on it.
  const auto stick = sandbox_->root() / "stick";
  ASSERT_TRUE(sandbox_->mountTmpfs(stick));
  std::filesystem::copy_file(unrelated_, stick / "copy");
  ::chmod((stick / "copy").c_str(), 0755);
  int error = 0;
  // Real time: the gate's mount thread marks the new mount when the kernel reports it.
  for (auto deadline = std::chrono::steady_clock::now() + 5s;
       std::chrono::steady_clock::now() < deadline && error != EPERM;
       std::this_thread::sleep_for(10ms)) {
    error = test::runProgram(stick / "copy", {kOwner, kOwner}).error;
  }
  EXPECT_EQ(error, EPERM) << "the new mount was never marked; denial "
                          << (gate->state() == ExecDenialState::inForce ? "in force" : "ended")
                          << "\n"
                          << joined(log_->lines());
}

TEST_F(FanotifyExecGateTest, DigestsOnlyFilesOfABlockedSizeAndOncePerVersion) {
  auto gate = platform::makeFanotifyExecGate(options());
  gate->enforce(blockOf(blocked_));
  ASSERT_EQ(gate->state(), ExecDenialState::inForce);
  const int before = digests_.load();
  EXPECT_EQ(test::runProgram(unrelated_, {kOwner, kOwner}).error, 0);
  EXPECT_EQ(test::runProgram(blocked_, {kOwner, kOwner}).error, EPERM);
  EXPECT_EQ(digests_.load(), before) << "known by its file or ruled out by its size";
  for (int i = 0; i < 3; ++i) EXPECT_EQ(test::runProgram(copy_, {kOwner, kOwner}).error, EPERM);
  EXPECT_EQ(digests_.load(), before + 1);

  // Judged once and left alone after, until it is rewritten into a copy in place.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(test::runProgram(sameSize_, {kOwner, kOwner}).error, 0);
  EXPECT_EQ(digests_.load(), before + 2);
  {
    std::ofstream rewrite(sameSize_, std::ios::binary | std::ios::in | std::ios::out);
    rewrite << test::readFile(blocked_);
  }
  EXPECT_EQ(test::runProgram(sameSize_, {kOwner, kOwner}).error, EPERM);
}

// The decider is made to stall on the copy's digest; the exec waiting on it goes through
// within the bound, and the gate falls back for the rest of the block.
TEST_F(FanotifyExecGateTest, TheWatchdogLetsExecsThroughWhenAnAnswerIsLate) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto options = this->options();
  options.digest = [released](int fd) {
    released.wait_for(10s);
    return foldedBytes(fd);
  };
  auto gate = platform::makeFanotifyExecGate(options);
  gate->enforce(blockOf(blocked_));
  ASSERT_EQ(gate->state(), ExecDenialState::inForce);

  const test::ExecOutcome stalled = test::runProgram(copy_, {kOwner, kOwner});
  EXPECT_EQ(stalled.error, 0) << "let through, not denied";
  // The bound, a quarter bound until the watchdog looks, and the run itself on a busy machine
  // (a sanitizer build beside other builds): far from the 10 s the decision is held.
  EXPECT_LT(stalled.took, 100ms + 25ms + 400ms);
  EXPECT_GE(stalled.took, 100ms) << "the exec was never held";
  EXPECT_EQ(gate->state(), ExecDenialState::notInForce);
  // Logged once the execs are through (real time: the gate's own thread writes it).
  for (auto deadline = std::chrono::steady_clock::now() + 2s;
       problems(*log_).empty() && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_EQ(problems(*log_).size(), 1u);
  EXPECT_NE(problems(*log_)[0].find("exec denial stopped"), std::string::npos);

  // Fallen back until the block ends, even with a new snapshot.
  gate->enforce(blockOf(blocked_));
  EXPECT_EQ(gate->state(), ExecDenialState::notInForce);
  EXPECT_EQ(test::runProgram(blocked_, {kOwner, kOwner}).error, 0);
  release.set_value();

  gate->enforce(nullptr);
  gate->enforce(blockOf(blocked_));
  EXPECT_EQ(gate->state(), ExecDenialState::inForce) << "a new block gates again";
  EXPECT_EQ(test::runProgram(blocked_, {kOwner, kOwner}).error, EPERM);
  EXPECT_EQ(problems(*log_).size(), 1u);
}

// The process holding the gate is killed while an exec waits on it: the kernel lets the exec
// through as the group closes.
TEST_F(FanotifyExecGateTest, AKilledGateLetsExecsThrough) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  if (holder == 0) {
    auto options = this->options();
    options.answerBound = 1h;  // only the kill may end the wait
    options.digest = [](int) -> std::optional<platform::ContentDigest> {
      ::pause();
      return std::nullopt;
    };
    auto gate = platform::makeFanotifyExecGate(options);
    gate->enforce(blockOf(blocked_));
    const char state = gate->state() == ExecDenialState::inForce ? 'y' : 'n';
    [[maybe_unused]] const ssize_t written = ::write(ready[1], &state, 1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char state = 0;
  ASSERT_EQ(::read(ready[0], &state, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(state, 'y');

  auto waiting = std::async(std::launch::async, [&] {
    return test::runProgram(copy_, {kOwner, kOwner});
  });
  EXPECT_EQ(waiting.wait_for(300ms), std::future_status::timeout) << "the exec was never held";
  const auto killed = std::chrono::steady_clock::now();
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(waiting.get().error, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - killed, 1s);
}

struct Refusal {
  const char* name;
  int initError;        // of every fanotify_init, 0 for none
  int filesystemError;  // of marks of whole file systems
  int mountError;       // of marks of single mounts
  ExecDenialState state;
  int blockedError;  // what the owner's exec of the blocked program gets
  const char* logged;
};

class FanotifyRefusalTest : public FanotifyExecGateTest,
                            public ::testing::WithParamInterface<Refusal> {};

TEST_P(FanotifyRefusalTest, FallsBackAndSaysSoOnce) {
  const Refusal& refusal = GetParam();
  auto options = this->options();
  const auto real = platform::FanotifyCalls::system();
  options.calls.init = [&, real](unsigned flags, unsigned eventFlags) {
    return refusal.initError ? -refusal.initError : real.init(flags, eventFlags);
  };
  options.calls.mark = [&, real](int fd, unsigned flags, std::uint64_t mask, const char* path) {
    const int error = (flags & FAN_MARK_FILESYSTEM) ? refusal.filesystemError : refusal.mountError;
    return error ? -error : real.mark(fd, flags, mask, path);
  };
  auto gate = platform::makeFanotifyExecGate(options);
  gate->enforce(blockOf(blocked_));
  EXPECT_EQ(gate->state(), refusal.state);
  EXPECT_EQ(test::runProgram(blocked_, {kOwner, kOwner}).error, refusal.blockedError);
  gate->enforce(blockOf(blocked_));  // a later snapshot of the same block says nothing more
  const auto lines = problems(*log_);
  if (*refusal.logged == '\0') {
    EXPECT_TRUE(lines.empty()) << joined(lines);
  } else {
    ASSERT_EQ(lines.size(), 1u) << joined(lines);
    EXPECT_NE(lines[0].find(refusal.logged), std::string::npos) << lines[0];
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FanotifyRefusalTest,
    ::testing::Values(Refusal{"NoCapability", EPERM, 0, 0, ExecDenialState::unavailable, 0,
                              "exec denial unavailable: fanotify_init: Operation not permitted"},
                      Refusal{"NoExecPermissionEvents", 0, EINVAL, EINVAL,
                              ExecDenialState::notInForce, 0,
                              "not in force for this block: fanotify_mark"},
                      Refusal{"MarkingRefused", 0, EPERM, 0, ExecDenialState::notInForce, 0,
                              "not in force for this block: fanotify_mark"},
                      Refusal{"MountsWhereFileSystemsCannotBe", 0, EXDEV, 0,
                              ExecDenialState::inForce, EPERM, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The capability for real: a thread without CAP_SYS_ADMIN gets no gate, and says so.
TEST_F(FanotifyExecGateTest, UnavailableWithoutTheCapability) {
  std::shared_ptr<platform::ExecGate> gate;
  std::thread([&] {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    ASSERT_EQ(::syscall(SYS_capget, &header, data), 0);
    data[CAP_TO_INDEX(CAP_SYS_ADMIN)].effective &= ~CAP_TO_MASK(CAP_SYS_ADMIN);
    ASSERT_EQ(::syscall(SYS_capset, &header, data), 0);  // this thread only
    gate = platform::makeFanotifyExecGate(options());
  }).join();
  ASSERT_NE(gate, nullptr);
  EXPECT_EQ(gate->state(), ExecDenialState::unavailable);
  gate->enforce(blockOf(blocked_));
  EXPECT_EQ(gate->state(), ExecDenialState::unavailable);
  EXPECT_EQ(test::runProgram(blocked_, {kOwner, kOwner}).error, 0);
  ASSERT_EQ(log_->lines().size(), 1u) << "nothing started, nothing refused";
  EXPECT_NE(log_->lines()[0].find("Operation not permitted"), std::string::npos);
}

}  // namespace
}  // namespace kolvex
