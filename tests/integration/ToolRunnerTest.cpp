/*
 * Checks how runTool starts a system tool, feeds it, collects its output and turns a bad ending
 * into an error. The first tests go through the real Linux launcher and run small shell scripts,
 * so pipes, signals, descriptors and child processes are real. The last ones replace the launcher
 * with a fake that records the request, which allows paths such as /sbin/pfctl without running
 * anything. Failures come in two kinds that the tests keep apart: a tool that ran and ended badly
 * gives a blocker error naming tool and status, while a failed launch or write gives the
 * platform's own error.
 */
#include "enforcement/ToolRunner.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>

#include "platform/linux/LinuxFactories.hpp"
#include "support/BuildPaths.hpp"
#include "support/TempDir.hpp"

namespace kolvex {
namespace {

using namespace std::string_literals;

// Nothing checks that the script exists, so a name without a file gives a path whose launch fails.
std::string fixture(const std::string& name) {
  return std::string(KOLVEX_SOURCE_DIR) + "/tests/fixtures/tools/" + name;
}

// The text expected for a tool that ran but failed: "exit-with.sh" with 2 ends in "(exit-with.sh,
// 2)." It has no place for the tool's output.
std::string failedRunMessage(const std::string& tool, int status) {
  return "A system network rule couldn't be applied (" + tool + ", " + std::to_string(status) +
         ").";
}

// Every descriptor of this process with what it refers to.
std::map<std::string, std::string> openDescriptors() {
  std::map<std::string, std::string> descriptors;
  // The iterator's own descriptor is listed too. It takes the lowest free number, so two listings
  // still agree when nothing was opened or closed in between.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    // Takes the error of a link that can't be read, which then counts as an empty target instead
    // of throwing.
    std::error_code error;
    descriptors[entry.path().filename()] = std::filesystem::read_symlink(entry.path(), error);
  }
  return descriptors;
}

// ECHILD is the one answer that means no children at all. A child still running gives 0 and one
// that has exited gives its process id; both count as left behind, and the latter is reaped by
// this very call.
bool hasUnreapedChild() {
  int status = 0;
  return !(::waitpid(-1, &status, WNOHANG) < 0 && errno == ECHILD);
}

class ToolRunnerTest : public testing::Test {
 protected:
  // Absent input and empty input differ: without a value the tool keeps this process's standard
  // input, while an empty string gives it a pipe that ends at once.
  Result<std::string> run(const std::string& tool, const std::vector<std::string>& arguments,
                          const std::optional<std::string>& input = std::nullopt) {
    return runTool(*launcher_, fixture(tool), arguments, input);
  }

  std::shared_ptr<platform::ToolLauncher> launcher_ = platform::makeLinuxToolLauncher();
};

struct OutputCase {
  std::string name;
  std::string tool;
  std::vector<std::string> arguments;
  std::optional<std::string> input;
  std::string output;
};

// Combines the fixture with WithParamInterface because TestWithParam would bring in a second
// testing::Test base.
class ToolRunnerOutput : public ToolRunnerTest, public testing::WithParamInterface<OutputCase> {};

TEST_P(ToolRunnerOutput, ReturnsWhatTheToolPrinted) {
  const OutputCase& c = GetParam();
  const Result<std::string> output = run(c.tool, c.arguments, c.input);
  ASSERT_TRUE(output) << output.error().message;
  EXPECT_EQ(*output, c.output);
}

// print-arguments.sh writes one bracketed line per argument, so an empty argument shows as []
// while no arguments print nothing. describe-input.sh first names the kind of its standard input
// and then copies what it reads, which is why empty input leaves "pipe" alone. The standard error
// rows differ in their arguments alone: the list must be exactly -E for "to error" to appear.
INSTANTIATE_TEST_SUITE_P(
    Cases, ToolRunnerOutput,
    testing::Values(
        // Arguments reach the tool one by one and untouched: no shell splits or expands them.
        OutputCase{
            "ArgumentsUnchanged",
            "print-arguments.sh",
            {"-a", "com.apple/kolvex-tarnlock", "two words", "", "$HOME", "*", "; exit 3"},
            std::nullopt,
            "[-a]\n[com.apple/kolvex-tarnlock]\n[two words]\n[]\n[$HOME]\n[*]\n[; exit 3]\n"},
        OutputCase{"NoArguments", "print-arguments.sh", {}, std::nullopt, ""},
        OutputCase{"EnableCollectsStandardError",
                   "print-both-streams.sh",
                   {"-E"},
                   std::nullopt,
                   "to output\nto error\n"},
        OutputCase{"EnableWithAnotherArgumentDiscardsStandardError",
                   "print-both-streams.sh",
                   {"-E", "-v"},
                   std::nullopt,
                   "to output\n"},
        OutputCase{"OtherArgumentsDiscardStandardError",
                   "print-both-streams.sh",
                   {"-sr"},
                   std::nullopt,
                   "to output\n"},
        OutputCase{"LowerCaseEnableDiscardsStandardError",
                   "print-both-streams.sh",
                   {"-e"},
                   std::nullopt,
                   "to output\n"},
        OutputCase{"EmptyInputIsAnEndedPipe", "describe-input.sh", {}, ""s, "pipe\n"},
        OutputCase{"InputThroughAPipe",
                   "describe-input.sh",
                   {"-a", "com.apple/kolvex-tarnlock", "-f", "-"},
                   "block return out quick to 192.0.2.1\n"s,
                   "pipe\nblock return out quick to 192.0.2.1\n"},
        OutputCase{"InvalidUtf8BecomesReplacementCharacters",
                   "print-invalid-utf8.sh",
                   {},
                   std::nullopt,
                   "a\uFFFDb\uFFFD\uFFFDc\n"},
        OutputCase{"StatusZero", "exit-with.sh", {"0"}, std::nullopt, "some output\n"}),
    [](const testing::TestParamInfo<OutputCase>& info) { return info.param.name; });

// Puts a file with known content on this process's standard input for one test.
class StandardInputFromFile {
 public:
  // The saved copy gets number 3 or higher, clear of the standard streams, and is close-on-exec so
  // that a tool started meanwhile doesn't inherit it.
  explicit StandardInputFromFile(const std::filesystem::path& file)
      : saved_(::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3)) {
    // This descriptor is close-on-exec, but the copy dup2 makes on standard input is not, so the
    // tool does inherit the file.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ::dup2(fd, STDIN_FILENO);
    ::close(fd);
  }
  ~StandardInputFromFile() {
    if (saved_ >= 0) {
      ::dup2(saved_, STDIN_FILENO);
      ::close(saved_);
    } else {
      ::close(STDIN_FILENO);
    }
  }

 private:
  // Negative when standard input was closed at the start; the destructor then closes it again
  // instead of restoring a copy.
  int saved_;
};

TEST_F(ToolRunnerTest, AbsentInputLeavesStandardInputToTheTool) {
  test::TempDir dir;
  test::writeFile(dir / "stdin", "inherited\n");
  // Declared after the directory and therefore destroyed before it: standard input is back in
  // place when the file goes away.
  StandardInputFromFile stdinFile(dir / "stdin");
  const Result<std::string> output = run("describe-input.sh", {});
  ASSERT_TRUE(output) << output.error().message;
  EXPECT_EQ(*output, "not a pipe\ninherited\n");
}

// Written first and read afterwards, this would stall for ever: the tool fills the output
// pipe long before it has read all of its input.
TEST_F(ToolRunnerTest, ToolEchoingFourMebibytesWhileReadingThemCompletes) {
  std::string input(4 << 20, '\0');
  // The pattern repeats every 23 letters, which divides no power of two, so a lost or swapped
  // block shifts it. Losing 65536 bytes, for example, moves what follows by 65536 % 23 = 9
  // letters.
  for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<char>('a' + i % 23);
  const Result<std::string> output = run("echo-input.sh", {}, input);
  ASSERT_TRUE(output) << output.error().message;
  EXPECT_EQ(output->size(), input.size());
  // Compared inside EXPECT_TRUE so that a failure doesn't print two strings of four mebibytes.
  EXPECT_TRUE(*output == input);
}

struct FailedRunCase {
  std::string name;
  std::string tool;
  std::vector<std::string> arguments;
  std::string message;
};

class ToolRunnerFailure : public ToolRunnerTest,
                          public testing::WithParamInterface<FailedRunCase> {};

// The whole error is compared, so any tool output slipping into the message fails the test. For
// the signal rows the status is 128 + 9 = 137 for SIGKILL and 128 + 15 = 143 for SIGTERM.
TEST_P(ToolRunnerFailure, ReportsTheToolAndStatusWithoutTheOutput) {
  const FailedRunCase& c = GetParam();
  const Result<std::string> output = run(c.tool, c.arguments);
  ASSERT_FALSE(output) << *output;
  EXPECT_EQ(output.error(), blockerError(c.message));
}

// A tool ended by a signal shows 128 plus the signal number.
INSTANTIATE_TEST_SUITE_P(
    Cases, ToolRunnerFailure,
    testing::Values(
        FailedRunCase{"StatusTwo", "exit-with.sh", {"2"}, failedRunMessage("exit-with.sh", 2)},
        FailedRunCase{"StatusOne", "exit-with.sh", {"1"}, failedRunMessage("exit-with.sh", 1)},
        FailedRunCase{"Status255", "exit-with.sh", {"255"}, failedRunMessage("exit-with.sh", 255)},
        FailedRunCase{
            "Killed", "kill-self.sh", {"KILL"}, failedRunMessage("kill-self.sh", 128 + SIGKILL)},
        FailedRunCase{"Terminated",
                      "kill-self.sh",
                      {"TERM"},
                      failedRunMessage("kill-self.sh", 128 + SIGTERM)}),
    [](const testing::TestParamInfo<FailedRunCase>& info) { return info.param.name; });

TEST_F(ToolRunnerTest, LaunchFailuresPassThePlatformErrorOn) {
  test::TempDir dir;
  test::writeFile(dir / "not-executable", "#!/bin/sh\nexit 0\n");
  ::chmod((dir / "not-executable").c_str(), 0644);
  struct Case {
    std::string path;
    int code;
  };
  // Without any execute bit even root gets EACCES, so the second row holds for every user. A
  // directory gives the same code, although its own execute bits are set.
  const std::vector<Case> cases = {
      {"/nonexistent/kolvex/pfctl", ENOENT},
      {dir / "not-executable", EACCES},
      {dir.path(), EACCES},
  };
  for (const Case& c : cases) {
    const Result<std::string> output = runTool(*launcher_, c.path, {"-sr"});
    ASSERT_FALSE(output) << c.path;
    EXPECT_EQ(output.error().domain, "POSIX") << c.path;
    EXPECT_EQ(output.error().code, c.code) << c.path;
    EXPECT_NE(output.error().message.find(std::strerror(c.code)), std::string::npos)
        << output.error().message;
  }
}

// The tool never reads: once the pipe is full the write meets a closed pipe. The runner must
// report that instead of dying of SIGPIPE, and leave the thread's signals as it found them.
TEST_F(ToolRunnerTest, ToolThatLeavesItsInputUnreadFailsWithThePlatformError) {
  sigset_t maskBefore;
  ::pthread_sigmask(SIG_SETMASK, nullptr, &maskBefore);

  // The script exits with 0, so the exit status alone would mean success; the error can come only
  // from the write. Four mebibytes are far more than a pipe holds by default, so the write can't
  // finish before the tool is gone.
  const Result<std::string> output = run("exit-with.sh", {"0"}, std::string(4 << 20, 'x'));
  ASSERT_FALSE(output) << *output;
  EXPECT_EQ(output.error().domain, "POSIX");
  EXPECT_EQ(output.error().code, EPIPE);

  sigset_t maskAfter;
  sigset_t pending;
  ::pthread_sigmask(SIG_SETMASK, nullptr, &maskAfter);
  ::sigpending(&pending);
  EXPECT_EQ(sigismember(&maskAfter, SIGPIPE), sigismember(&maskBefore, SIGPIPE));
  // A SIGPIPE raised while blocked stays pending and would strike once unblocked, so restoring the
  // mask is not enough: the signal must be consumed as well.
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
  EXPECT_FALSE(hasUnreapedChild());
}

// Descriptors the service opened without close-on-exec must not reach a tool; the tool gets
// exactly its three standard streams.
TEST_F(ToolRunnerTest, ToolReceivesOnlyItsStandardStreams) {
  const int stray = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(stray, 0);
  // Duplicates onto the first free number from 200 up, to catch a launcher that closes just the
  // low descriptors. F_DUPFD leaves close-on-exec off, as the test needs.
  const int high = ::fcntl(stray, F_DUPFD, 200);
  int strayPipe[2];
  ASSERT_EQ(::pipe(strayPipe), 0);
  const std::vector<std::string> numbers = {"0",
                                            "1",
                                            "2",
                                            std::to_string(stray),
                                            std::to_string(high),
                                            std::to_string(strayPipe[0]),
                                            std::to_string(strayPipe[1])};

  // Empty input makes descriptor 0 a pipe from the runner, so "0 open" doesn't depend on how the
  // test itself was started.
  const Result<std::string> output = run("descriptor-state.sh", numbers, ""s);
  // Closed before the assertions, since a failing ASSERT returns at once and would leave them open
  // for later tests.
  for (int fd : {stray, high, strayPipe[0], strayPipe[1]}) ::close(fd);

  ASSERT_TRUE(output) << output.error().message;
  EXPECT_EQ(*output, "0 open\n1 open\n2 open\n" + numbers[3] + " closed\n" + numbers[4] +
                         " closed\n" + numbers[5] + " closed\n" + numbers[6] + " closed\n");
}

// One run for each way to end: success, success with input, a failing status, a signal, input left
// unread and a failed launch. The results are dropped because other tests check them; here the
// error paths must clean up as fully as the good ones.
TEST_F(ToolRunnerTest, RunsLeaveNoDescriptorAndNoChildBehind) {
  const auto before = openDescriptors();
  (void)run("print-both-streams.sh", {"-E"});
  (void)run("describe-input.sh", {}, "input"s);
  (void)run("exit-with.sh", {"2"});
  (void)run("kill-self.sh", {"KILL"});
  (void)run("exit-with.sh", {"0"}, std::string(1 << 20, 'x'));
  (void)run("missing-tool.sh", {});
  EXPECT_EQ(openDescriptors(), before);
  EXPECT_FALSE(hasUnreapedChild());
}

// Records the request and answers with a fixed result, so the runner's own decisions can be
// checked for any executable path.
class FakeLauncher : public platform::ToolLauncher {
 public:
  explicit FakeLauncher(Result<platform::ToolExit> answer) : answer_(std::move(answer)) {}
  Result<platform::ToolExit> run(const platform::ToolRequest& request) override {
    // Kept as a copy, so a test can look at the request after runTool has returned.
    requests.push_back(request);
    return answer_;
  }
  std::vector<platform::ToolRequest> requests;

 private:
  Result<platform::ToolExit> answer_;
};

TEST(ToolRunnerRequest, CollectsStandardErrorOnlyForTheExactListDashE) {
  struct Case {
    std::vector<std::string> arguments;
    bool merge;
  };
  // The near misses show that the list is compared as a whole: "-E " with a trailing space isn't
  // trimmed, and -E beside another argument doesn't count, whichever comes first.
  const std::vector<Case> cases = {
      {{"-E"}, true},  {{"-E", "-v"}, false}, {{"-v", "-E"}, false}, {{}, false},
      {{"-e"}, false}, {{"-E "}, false},      {{"-X", "-E"}, false}, {{"-sr"}, false},
  };
  for (const Case& c : cases) {
    // A new launcher for each case, so the count of one below also proves that runTool launches
    // once per call.
    FakeLauncher launcher(platform::ToolExit{0, false, "Token : 1\n"});
    const std::optional<std::string> input = "rules";
    ASSERT_TRUE(runTool(launcher, "/usr/libexec/kolvex/pfctl", c.arguments, input));
    ASSERT_EQ(launcher.requests.size(), 1u);
    const platform::ToolRequest& request = launcher.requests.front();
    EXPECT_EQ(request.mergeStandardError, c.merge) << testing::PrintToString(c.arguments);
    EXPECT_EQ(request.executablePath, "/usr/libexec/kolvex/pfctl");
    EXPECT_EQ(request.arguments, c.arguments);
    EXPECT_EQ(request.input, input);
  }
}

TEST(ToolRunnerRequest, NamesTheToolByTheLastPathComponent) {
  struct Case {
    std::string path;
    platform::ToolExit exit;
    std::string message;
  };
  // The second value of the exit says whether a signal ended the tool, and the first is then the
  // signal number: SIGSEGV is 11 and is reported as 139. The outputs given here must not appear in
  // the message.
  const std::vector<Case> cases = {
      {"/usr/bin/killall", {1, false, "no process found\n"}, failedRunMessage("killall", 1)},
      {"/sbin/pfctl", {2, false, "pfctl: syntax error\n"}, failedRunMessage("pfctl", 2)},
      {"/usr/libexec/kolvex/dscacheutil",
       {SIGSEGV, true, ""},
       failedRunMessage("dscacheutil", 128 + SIGSEGV)},
  };
  for (const Case& c : cases) {
    FakeLauncher launcher(c.exit);
    const Result<std::string> output = runTool(launcher, c.path, {"-HUP", "mDNSResponder"});
    ASSERT_FALSE(output) << c.path;
    EXPECT_EQ(output.error(), blockerError(c.message));
  }
}

// An error from the launcher must not be reworded as a failed network rule: no tool ran, so there
// is no status to report.
TEST(ToolRunnerRequest, PassesLauncherErrorsOnUnchanged) {
  const Error error = posixError(EACCES, "launch /sbin/pfctl");
  FakeLauncher launcher(fail(error));
  const Result<std::string> output = runTool(launcher, "/sbin/pfctl", {"-sr"});
  ASSERT_FALSE(output);
  EXPECT_EQ(output.error(), error);
}

}  // namespace
}  // namespace kolvex
