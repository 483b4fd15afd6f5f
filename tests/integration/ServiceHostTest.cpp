// The real start-up and transport (KolvexBlockerTestHost, which runs the same start-up as the
// shipped service against a temporary root) talking over a real socket to signed clients that
// run as an unprivileged user.

#include <fcntl.h>
#include <plist/plist.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <ostream>
#include <regex>
#include <set>
#include <thread>

#include "common/Time.hpp"
#include "platform/linux/LinuxFactories.hpp"
#include "support/ChildProcess.hpp"
#include "support/SignedPeers.hpp"
#include "support/TempDir.hpp"

namespace kolvex {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kTooLarge = "The blocklist is too large.";

// Stand-ins for the system tools: a packet filter that accepts everything and hands out a
// token, and tools that succeed.
constexpr const char* kPfctl = R"(#!/bin/sh
echo "$*" >> "$(dirname "$0")/../pfctl.log"
case "$*" in
  *"-f -"*) cat > /dev/null ;;
  -sr) echo 'anchor "com.apple/*" all' ;;
  -E) echo "Token : 7" >&2 ;;
esac
exit 0
)";
constexpr const char* kSucceed = "#!/bin/sh\nexit 0\n";

// Tells a live listener from a missing path or a leftover socket file, since connecting to either
// of those fails. It sends nothing, so to the host it is a connection that ends without a request.
bool canConnect(const fs::path& socket) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const bool connected =
      ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

// A final newline adds no empty entry, so two reply lines give exactly two elements and empty
// output gives none.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) out.push_back(line);
  return out;
}

class ServiceHost : public testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the service host runs as root";
    anchored_.emplace();
    team_ = test::buildTeamIdentifier();
    // Needs anchored_, which was filled just above. Both programs go into the trusted chain
    // because the host judges the path of a peer as well as its signature.
    client_ = install("tests/integration/host/kolvex-test-client", "good");
    tarnlock_ = install("tools/tarnlock/tarnlock", "good");
    // The temporary root is reachable by the unprivileged clients; the socket is 0666.
    ::chmod(root_.path().c_str(), 0755);
    test::writeFile(root_ / "hosts", "127.0.0.1\tlocalhost\n");
    test::writeFile(root_ / "pf.conf", "anchor \"com.apple/*\"\n");
    // The scripts sit in root_/bin, so the pfctl script's "dirname/.." is root_ and its log lands
    // beside the hosts file. Its loading branch reads standard input to the end, so the writer of
    // the rules doesn't hit a closed pipe. It prints the token on standard error, unlike the other
    // answers.
    for (const auto& [name, text] :
         {std::pair{"pfctl", kPfctl}, {"dscacheutil", kSucceed}, {"killall", kSucceed}}) {
      test::writeFile(root_ / "bin" / name, text);
      ::chmod((root_ / "bin" / name).c_str(), 0755);
    }
  }

  // A copy of a built program in the trusted directory chain, as its build signed it.
  fs::path install(const fs::path& built, const std::string& directory) {
    const auto target = anchored_->path() / directory / built.filename();
    fs::create_directories(target.parent_path());
    // Overwrites only the copy in the given directory. Tests that change a signature install into
    // another directory and so leave the client in "good" as it was.
    fs::copy_file(test::builtProgram(built), target, fs::copy_options::overwrite_existing);
    ::chmod(target.c_str(), 0755);
    return target;
  }

  // The delay slows down a start, which gives a test a known span in which the queue is busy. The
  // function returns once the socket accepts connections.
  void startHost(int resolveDelayMs = 0) {
    host_ = test::ChildProcess::start(
        test::builtProgram("tests/integration/host/KolvexBlockerTestHost").string(),
        {"--root", root_.path().string(), "--resolve-delay-ms", std::to_string(resolveDelayMs)});
    ASSERT_GT(host_.pid(), 0);
    waitForSocket(root_ / "socket");
  }

  // Tries every 10 ms for up to 10 s. The process is checked before the deadline, so a host that
  // ended early is reported as such at once and not as a timeout.
  void waitForSocket(const fs::path& socket) {
    // Real time: another process starts and binds; only polling its socket shows when.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!canConnect(socket)) {
      ASSERT_TRUE(host_.running()) << "the host ended before it listened";
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the host never listened";
      std::this_thread::sleep_for(10ms);
    }
  }

  // The raw client with `steps`, run as nobody unless another user is given.
  test::ProgramRun client(std::vector<std::string> steps, std::optional<uid_t> user = test::kNobody,
                          const std::optional<fs::path>& program = std::nullopt) {
    // The socket path goes first and the steps follow in order. Replies carry the number of their
    // request on the connection, counted from 1, so a lone "version" prints "1 version 2".
    steps.insert(steps.begin(), (root_ / "socket").string());
    return test::runProgram(program.value_or(client_), steps, {.user = user});
  }

  test::ProgramRun tarnlock(std::vector<std::string> arguments, bool withErrors = false) {
    arguments.insert(arguments.end(), {"--socket", (root_ / "socket").string()});
    return test::runProgram(tarnlock_, arguments,
                            {.user = test::kNobody, .withStandardError = withErrors});
  }

  // A valid commitment for one website, due in an hour, as a file the client can read.
  std::string commitmentFile(const std::string& id) {
    // One website and no applications is enough for a start to be accepted. The end is given in
    // the service's own time scale, an hour (3600 seconds) from now.
    const nlohmann::json commitment{{"id", id},
                                    {"domains", {"example.com"}},
                                    {"applications", nlohmann::json::array()},
                                    {"until", referenceSecondsNow() + 3600}};
    const auto path = root_ / (id + ".json");
    test::writeFile(path, commitment.dump());
    ::chmod(path.c_str(), 0644);
    // The file is written by root, so its mode is set to 0644 before the client, running as
    // nobody, has to read it through this step.
    return "start=@" + path.string();
  }

  std::optional<test::AnchoredDir> anchored_;
  test::TempDir root_;
  std::string team_;
  fs::path client_;
  fs::path tarnlock_;
  test::ChildProcess host_;
};

TEST_F(ServiceHost, VersionIsAnsweredAtOnceWhileASlowStartHoldsTheQueue) {
  startHost(1500);
  const auto id = platform::randomUuid();
  const auto run = client({commitmentFile(id), "version"});
  EXPECT_EQ(run.status, 0) << run.output;
  // Replies are listed in order of arrival, not of sending. The start was sent first but has to
  // wait 1.5 s in the resolver.
  const auto replies = lines(run.output);
  ASSERT_EQ(replies.size(), 2u) << run.output;
  // The second request comes back first, which shows that a version request doesn't wait behind
  // the queue.
  EXPECT_EQ(replies[0], "2 version 2");
  EXPECT_TRUE(replies[1].starts_with("1 data={")) << replies[1];
  EXPECT_NE(replies[1].find(id), std::string::npos) << replies[1];
  // A dash stands for an absent value, so this start ended without a message.
  EXPECT_TRUE(replies[1].ends_with(" message=-")) << replies[1];
}

TEST_F(ServiceHost, TarnlockStartsABlockAndItsOwnerSeesItInTheStatus) {
  startHost();
  // The address has a scheme, a www prefix, capitals and a path, and has to be reduced to
  // example.com before it is stored.
  const auto started =
      tarnlock({"start", "--for", "45m", "--site", "https://www.Example.COM/x", "--json"});
  ASSERT_EQ(started.status, 0) << started.output;
  const auto reply = nlohmann::json::parse(started.output);
  EXPECT_EQ(reply["ok"], true);
  EXPECT_EQ(reply["commitment"]["domains"], nlohmann::json::array({"example.com"}));
  // The reply alone wouldn't prove the block; the entry in the hosts file shows that it was
  // applied before the start was answered.
  EXPECT_NE(test::readFile(root_ / "hosts").find("example.com"), std::string::npos);

  const auto status = tarnlock({"status", "--json"});
  ASSERT_EQ(status.status, 0) << status.output;
  const auto report = nlohmann::json::parse(status.output);
  EXPECT_EQ(report["running"], true);
  // The same identifier shows that the status reports the block just started and not some other
  // one.
  EXPECT_EQ(report["commitment"]["id"], reply["commitment"]["id"]);
  EXPECT_FALSE(report.contains("message"));
  EXPECT_EQ(report["execDenial"], "unavailable") << "a test host never gates execs";

  const auto plain = tarnlock({"status"});
  EXPECT_NE(plain.output.find("Tarnlock is running until "), std::string::npos) << plain.output;
  EXPECT_NE(plain.output.find("Websites blocked: example.com"), std::string::npos) << plain.output;

  // While a block runs, a second start is refused with exit status 1, and with --json the refusal
  // still arrives as parseable output.
  const auto again = tarnlock({"start", "--for", "10m", "--site", "example.org", "--json"});
  EXPECT_EQ(again.status, 1);
  const auto refused = nlohmann::json::parse(again.output);
  EXPECT_EQ(refused["ok"], false);
  EXPECT_TRUE(refused["message"].get<std::string>().starts_with(
      "Tarnlock is already running on this computer until "));
}

// The minute of the day on the UTC clock, `minutesAhead` from now.
std::string utcTimeOfDay(int minutesAhead) {
  const auto unix = static_cast<long long>(referenceSecondsNow() + kReferenceDateUnixSeconds);
  const long long minute = ((unix / 60 + minutesAhead) % 1440 + 1440) % 1440;
  return std::to_string(minute / 60) + ":" + (minute % 60 < 10 ? "0" : "") +
         std::to_string(minute % 60);
}

TEST_F(ServiceHost, TarnlockPlansAreKeptAndTheirChangesWaitADay) {
  startHost();
  const auto added =
      tarnlock({"plan", "add", "--name", "Work", "--days", "daily", "--at", utcTimeOfDay(120),
                "--for", "3h", "--site", "example.com", "--time-zone", "UTC", "--json"});
  ASSERT_EQ(added.status, 0) << added.output;
  const auto saved = nlohmann::json::parse(added.output);
  EXPECT_FALSE(saved["plan"].contains("pending"));
  EXPECT_EQ(saved["plan"]["plan"]["lengthMinutes"], 180);
  EXPECT_TRUE(saved["rule"].get<std::string>().find("24 hours") != std::string::npos);
  EXPECT_TRUE(fs::exists(root_ / "state" / "plans.json"));

  const auto plain = tarnlock({"plan", "add", "--name", "Work", "--days", "mon", "--at", "9:00",
                               "--for", "1h", "--site", "example.org", "--time-zone", "UTC"},
                              true);
  EXPECT_EQ(plain.status, 1);
  EXPECT_NE(plain.output.find("24 hours after you ask"), std::string::npos) << plain.output;
  EXPECT_NE(plain.output.find("You already have a plan named"), std::string::npos) << plain.output;

  const auto shorter = tarnlock({"plan", "change", "Work", "--for", "2h"});
  ASSERT_EQ(shorter.status, 0) << shorter.output;
  EXPECT_NE(shorter.output.find("The change takes effect tomorrow at "), std::string::npos)
      << shorter.output;
  const auto listed = tarnlock({"plan", "list"});
  EXPECT_NE(listed.output.find("Work: Every day at "), std::string::npos) << listed.output;
  EXPECT_NE(listed.output.find("Changes tomorrow at "), std::string::npos) << listed.output;

  const auto kept = tarnlock({"plan", "keep", "Work", "--json"});
  ASSERT_EQ(kept.status, 0) << kept.output;
  EXPECT_FALSE(nlohmann::json::parse(kept.output)["plan"].contains("pending"));

  const auto removed = tarnlock({"plan", "remove", "Work"});
  ASSERT_EQ(removed.status, 0) << removed.output;
  EXPECT_NE(removed.output.find("The removal takes effect tomorrow at "), std::string::npos)
      << removed.output;
  const auto json = nlohmann::json::parse(tarnlock({"plan", "list", "--json"}).output);
  ASSERT_EQ(json["plans"].size(), 1u);
  EXPECT_TRUE(json["plans"][0]["pending"]["plan"].is_null());
}

// No client runs while the plan's window begins: the service starts its block by itself.
TEST_F(ServiceHost, APlanWhoseWindowHasBegunStartsItsBlockWithNoClient) {
  startHost();
  const auto added =
      tarnlock({"plan", "add", "--name", "Now", "--days", "daily", "--at", utcTimeOfDay(-1),
                "--for", "30m", "--site", "example.com", "--time-zone", "UTC", "--json"});
  ASSERT_EQ(added.status, 0) << added.output;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (test::readFile(root_ / "hosts").find("example.com") == std::string::npos) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the plan's block never started";
    std::this_thread::sleep_for(100ms);
  }
  const auto report = nlohmann::json::parse(tarnlock({"status", "--json"}).output);
  EXPECT_EQ(report["running"], true);
  EXPECT_EQ(report["commitment"]["domains"], nlohmann::json::array({"example.com"}));
  EXPECT_LE(report["secondsLeft"].get<double>(), 29 * 60 + 1);
}

TEST_F(ServiceHost, TarnlockSendsEachAppsIdentifierNameAndPath) {
  startHost();
  const auto bundle = root_ / "Applications" / "Chat.app";
  // The name in the property list, Chat Pro, differs from the directory name Chat.app, so the test
  // can tell which of the two is sent.
  test::writeFile(bundle / "Contents" / "Info.plist",
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
                  "<key>CFBundleIdentifier</key><string>com.example.chat</string>"
                  "<key>CFBundleName</key><string>Chat Pro</string>"
                  "<key>CFBundleExecutable</key><string>chat</string></dict></plist>");
  test::writeFile(bundle / "Contents" / "MacOS" / "chat", "#!/bin/sh\n");
  ::chmod((bundle / "Contents" / "MacOS" / "chat").c_str(), 0755);
  // Comes to mode 0755: all permissions without write access for the group and for others.
  fs::permissions(root_ / "Applications",
                  fs::perms::all & ~fs::perms::group_write & ~fs::perms::others_write);

  // The bundle is passed with a trailing slash, and the expected path below has none, so the slash
  // has to be removed before sending.
  const auto started =
      tarnlock({"start", "--for", "10m", "--app", bundle.string() + "/", "--json"});
  ASSERT_EQ(started.status, 0) << started.output;
  const auto applications = nlohmann::json::parse(started.output)["commitment"]["applications"];
  EXPECT_EQ(applications, nlohmann::json::parse(R"([{"bundleIdentifier":"com.example.chat",
      "name":"Chat Pro","path":")" + bundle.string() +
                                                R"("}])"));
  EXPECT_NE(tarnlock({"status"}).output.find("Apps kept closed: Chat Pro"), std::string::npos);
}

// The listening socket that systemd would pass: LISTEN_FDS=1 and LISTEN_PID naming the host,
// the socket at descriptor 3.
TEST_F(ServiceHost, ServesOnTheSocketThatSocketActivationPasses) {
  const auto path = root_ / "activated";
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  // Opened without SOCK_CLOEXEC on purpose. If the descriptor already is 3, no dup2 clears that
  // flag, and execve would close the socket before the host could use it.
  const int listening = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_EQ(::bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
  ASSERT_EQ(::listen(listening, 16), 0);

  const auto host = test::builtProgram("tests/integration/host/KolvexBlockerTestHost").string();
  const std::string root = root_.path().string();
  // Built before the fork, because the vector allocates memory and the child may make only
  // async-signal-safe calls.
  std::vector<const char*> argv{host.c_str(), "--root", root.c_str(), "--activated", nullptr};
  // LISTEN_PID has to name the child, whose ID is known only after the fork, so the child
  // completes this buffer itself. The prefix takes 11 of the 32 bytes and leaves 21 for the digits
  // and the null byte.
  char listenPid[32] = "LISTEN_PID=";
  // Points at the buffer above, so the digits the child writes there become part of the
  // environment it passes to execve.
  char* envp[] = {const_cast<char*>("LISTEN_FDS=1"), listenPid, nullptr};
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls: the host's own ID, written out by hand.
    char digits[16];
    // The division yields the last digit first: for 1234 the array holds 4, 3, 2, 1, and the loop
    // below copies it backwards to restore the order.
    int count = 0;
    for (pid_t self = ::getpid(); self > 0; self /= 10)
      digits[count++] = static_cast<char>('0' + self % 10);
    char* end = listenPid + std::strlen("LISTEN_PID=");
    while (count > 0) *end++ = digits[--count];
    *end = '\0';
    // Copies the socket to descriptor 3, where socket activation expects it. A dup2 onto itself
    // isn't needed, hence the test.
    if (listening != 3) ::dup2(listening, 3);
    ::execve(argv[0], const_cast<char* const*>(argv.data()), envp);
    ::_exit(127);
  }
  ::close(listening);
  ASSERT_GT(pid, 0);
  // No wait for the host is needed. The socket was listening before the fork, so a client that
  // connects early stays in the backlog until the host accepts.
  const auto run = test::runProgram(client_, {path.string(), "version"}, {.user = test::kNobody});
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  EXPECT_EQ(run.output, "1 version 2\n");
  // The host must not create its usual socket when it was given one.
  EXPECT_FALSE(fs::exists(root_ / "socket"));
}

// A peer the host has to turn away. The function takes the base fixture because RefusedPeer is
// declared only later; the table's lambdas cast back to it, which holds as long as only
// RefusedPeer tests use this table.
struct RefusedPeerCase {
  const char* name;
  std::optional<uid_t> user;
  std::function<fs::path(ServiceHost&)> program;  // nothing: the good client
  friend void PrintTo(const RefusedPeerCase& c, std::ostream* out) { *out << c.name; }
};

// The helpers are public because the lambdas in the table call them from outside the class.
class RefusedPeer : public ServiceHost, public testing::WithParamInterface<RefusedPeerCase> {
 public:
  fs::path unsignedClient() {
    const auto copy = install("tests/integration/host/kolvex-test-client", "unsigned");
    EXPECT_TRUE(test::codesign(copy, std::nullopt));
    return copy;
  }
  fs::path clientOutsideTrustedDirectories() {
    // Copies the client that is already signed, so the location is the only thing wrong with it.
    const auto copy = root_ / "kolvex-test-client";
    fs::copy_file(client_, copy);
    ::chmod(copy.c_str(), 0755);
    return copy;
  }
  fs::path serviceSignedClient() {
    const auto copy = install("tests/integration/host/kolvex-test-client", "blocker-id");
    // The team is the right one and only the identifier differs: it is the service's own, which
    // doesn't make a program a valid client.
    EXPECT_TRUE(test::codesign(copy, "com.orvane.kolvexapp.blocker", team_));
    return copy;
  }
};

TEST_P(RefusedPeer, IsClosedWithoutAnAnswerWhileOthersAreServed) {
  startHost();
  std::optional<fs::path> program;
  // The nullptr in the root case makes an empty function. The program then stays unset and client
  // falls back to the good copy, so that peer is refused for its user alone.
  if (GetParam().program) program = GetParam().program(*this);
  const auto refused = client({"version"}, GetParam().user, program);
  EXPECT_EQ(refused.output, "closed\n");
  // Asks the same host again with a good client, so a host that stopped serving after the refusal
  // would fail here.
  EXPECT_EQ(client({"version"}).output, "1 version 2\n");
}

INSTANTIATE_TEST_SUITE_P(
    Table, RefusedPeer,
    testing::Values(RefusedPeerCase{"SignedClientRunningAsRoot", 0, nullptr},
                    RefusedPeerCase{"Unsigned", test::kNobody,
                                    [](ServiceHost& f) {
                                      return static_cast<RefusedPeer&>(f).unsignedClient();
                                    }},
                    RefusedPeerCase{
                        "OutsideRootOwnedDirectories", test::kNobody,
                        [](ServiceHost& f) {
                          return static_cast<RefusedPeer&>(f).clientOutsideTrustedDirectories();
                        }},
                    RefusedPeerCase{"SignedWithTheServiceIdentifier", test::kNobody,
                                    [](ServiceHost& f) {
                                      return static_cast<RefusedPeer&>(f).serviceSignedClient();
                                    }}),
    [](const auto& info) { return info.param.name; });

TEST_F(ServiceHost, OversizedPayloadIsReadAndRefusedWithTheSizeMessage) {
  startHost();
  // Announces 300 * 1024 = 307200 bytes, more than the 262144 that the memory test below uses for
  // a full-size start.
  const auto run = client({"start=#" + std::to_string(300 * 1024), "version"});
  EXPECT_EQ(run.status, 0) << run.output;
  // The stream stays in step after the dropped bytes: the version request behind them is read.
  EXPECT_THAT(lines(run.output), testing::UnorderedElementsAre(
                                     "1 data=- message=" + std::string(kTooLarge), "2 version 2"));
}

TEST_F(ServiceHost, BrokenFrameClosesOnlyItsOwnConnection) {
  startHost();
  // Unknown selector 9, then a version request that is never read.
  EXPECT_EQ(client({"raw=000000050000000109", "version"}).output, "closed\n");
  // A new connection is served as usual and its numbering starts at 1 again. With no block
  // running, the status has neither data nor a message.
  EXPECT_EQ(client({"version", "status"}).output, "1 version 2\n2 data=- message=-\n");
}

TEST_F(ServiceHost, ManyRequestsSentAtOnceAreAllAnsweredOnceEach) {
  startHost();
  std::vector<std::string> steps;
  std::set<std::string> expected;
  for (int id = 1; id <= 300; ++id) {
    // Every third request is a status, so the 300 requests mix 200 versions with 100 statuses, and
    // fast answers overtake queued ones.
    const bool version = id % 3 != 0;
    steps.push_back(version ? "version" : "status");
    expected.insert(std::to_string(id) + (version ? " version 2" : " data=- message=-"));
  }
  const auto run = client(steps);
  EXPECT_EQ(run.status, 0);
  const auto replies = lines(run.output);
  // The count is compared first because the set below would hide a reply that came twice. The set
  // then ignores the order, which isn't fixed between the two kinds of request.
  EXPECT_EQ(replies.size(), expected.size());
  EXPECT_EQ(std::set<std::string>(replies.begin(), replies.end()), expected);
}

TEST_F(ServiceHost, ClientLeavingMidRequestChangesNothingOfWhatTheStartDoes) {
  startHost(500);
  const auto id = platform::randomUuid();
  // The stream is read in order, so the reply to request 2 proves that the start before it was
  // received. The client then leaves without waiting for the answer to the start.
  EXPECT_EQ(client({commitmentFile(id), "version", "leave"}).output, "2 version 2\n");
  // Queued behind the start, the status sees the block the departed client asked for.
  const auto status = client({"status"});
  EXPECT_TRUE(status.output.starts_with("1 data={")) << status.output;
  EXPECT_NE(status.output.find(id), std::string::npos) << status.output;
  // The block has to be in force too, not just recorded for the status.
  EXPECT_NE(test::readFile(root_ / "hosts").find("example.com"), std::string::npos);
}

// A second copy started by hand while one serves, or while something else answers on the
// socket path, must leave both alone.
struct SecondCopyCase {
  const char* name;
  bool firstCopyRuns;  // otherwise a plain listener of the test holds the path
  // The word SOCKET is replaced when the test runs, because the path lies in a temporary
  // directory.
  std::string message;
};

class SecondCopy : public ServiceHost, public testing::WithParamInterface<SecondCopyCase> {};

TEST_P(SecondCopy, RefusesWithOneLineAndLeavesTheServingSocketAlone) {
  const auto socket = root_ / "socket";
  int foreign = -1;
  if (GetParam().firstCopyRuns) {
    startHost();
  } else {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
    foreign = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::bind(foreign, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    // The test never accepts on this socket. Being in the listening state is enough for a
    // connection attempt to succeed, which is how the second copy finds the path in use.
    ASSERT_EQ(::listen(foreign, 16), 0);
  }
  struct stat before {};
  // Keeps the inode of the socket file. Removing the path and binding it anew would normally show
  // up as another number.
  ASSERT_EQ(::stat(socket.c_str(), &before), 0);

  // Uses the same root as the serving copy, so both compete for one socket path. Standard error is
  // captured as well, since the comparison below has to see everything the copy prints.
  const auto second =
      test::runProgram(test::builtProgram("tests/integration/host/KolvexBlockerTestHost"),
                       {"--root", root_.path().string()}, {.withStandardError = true});
  EXPECT_NE(second.status, 0);
  const auto message =
      std::regex_replace(GetParam().message, std::regex("SOCKET"), socket.string());
  // An exact match, so any further line of output fails the test.
  EXPECT_EQ(second.output, message + "\n");
  struct stat after {};
  ASSERT_EQ(::stat(socket.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "the socket path was replaced";
  EXPECT_TRUE(canConnect(socket));
  if (GetParam().firstCopyRuns) {
    EXPECT_EQ(client({"version"}).output, "1 version 2\n");
  }
  if (foreign >= 0) ::close(foreign);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SecondCopy,
    testing::Values(
        SecondCopyCase{"WhileAnotherCopyRuns", true,
                       "KolvexBlocker is already running; this copy exits without touching "
                       "anything."},
        SecondCopyCase{"WhileSomethingElseAnswersOnThePath", false,
                       "KolvexBlocker is already serving clients at SOCKET; this copy exits "
                       "without touching anything."}),
    [](const auto& info) { return info.param.name; });

TEST_F(ServiceHost, ReplacesASocketThatNoLongerAnswersAndLocksWhileItServes) {
  const auto socket = root_ / "socket";
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
  const int stale = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Binding creates the file, and closing the descriptor doesn't remove it. What stays is a path
  // that refuses connections, as a service that died would leave it.
  ASSERT_EQ(::bind(stale, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::close(stale);

  startHost();
  EXPECT_EQ(client({"version"}).output, "1 version 2\n");
  // A flock belongs to an open file description, so this separate open competes with the lock the
  // host holds. LOCK_NB makes the attempt fail at once instead of waiting.
  const int lock = ::open((root_ / "lock").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(lock, 0);
  EXPECT_NE(::flock(lock, LOCK_EX | LOCK_NB), 0) << "the serving copy holds no lock";
  ::close(lock);
}

// Started with the usual soft limit of 1,024 open files, it serves with the hard limit.
TEST_F(ServiceHost, RaisesItsOpenFileLimitToTheHardOne) {
  rlimit own{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
  // With a hard limit of 1,024 or less, lowering the soft limit to 1,024 would leave nothing to
  // raise, or would be rejected.
  if (own.rlim_max <= 1024) GTEST_SKIP() << "the hard limit is no higher than 1,024";
  const rlimit lowered{.rlim_cur = 1024, .rlim_max = own.rlim_max};
  // Lowered in the test process because the host inherits its limits. Only the soft limit changes,
  // so it can be raised again afterwards.
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  startHost();
  // Restores the test's own limit before anything is checked. The running host has its own copy
  // and isn't affected.
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &own), 0);
  std::ifstream limits("/proc/" + std::to_string(host_.pid()) + "/limits");
  std::string line;
  // Stops at the wanted line and leaves it in line; the empty body is intended. The first two
  // fields after the label are the soft and the hard limit, in that order.
  while (std::getline(limits, line) && !line.starts_with("Max open files")) {
  }
  std::istringstream fields(line.substr(std::strlen("Max open files")));
  std::string soft;
  std::string hard;
  fields >> soft >> hard;
  EXPECT_EQ(soft, hard) << line;
}

// One user's connections past the cap are refused with the busy notice before their peer is
// checked; other users are served meanwhile. Each holder sends the header of a start whose
// payload never completes, then a version request that the service reads as payload, so it
// keeps its connection open for as long as it lives.
TEST_F(ServiceHost, OneUsersConnectionsPastTheCapAreRefusedAsBusy) {
  // Has to match the number of connections the service allows one user. With fewer holders the
  // probe would go on being answered and never see "busy".
  constexpr int kCap = 64;
  startHost();
  const auto hold = [this] {
    return test::ChildProcess::start(
        client_.string(), {(root_ / "socket").string(), "raw=000003ED0000000101", "version"},
        {.realUid = test::kNobody, .effectiveUid = test::kNobody});
  };
  std::vector<test::ChildProcess> holders;
  for (int i = 0; i < kCap; ++i) holders.push_back(hold());
  // Until the holders are all admitted, a probe of the same user is still answered. A probe
  // that is served meanwhile may take the seat of a holder, which is then refused and ends:
  // such a holder is started again.
  std::string probe;
  // Ends at the first busy answer or after 60 s. Each round restarts the holders that ended before
  // it probes, so the number of held seats keeps climbing to the cap.
  for (const auto deadline = std::chrono::steady_clock::now() + 60s;
       probe != "busy\n" && std::chrono::steady_clock::now() < deadline;) {
    for (auto& holder : holders) {
      if (!holder.running()) holder = hold();
    }
    probe = client({"version"}).output;
  }
  EXPECT_EQ(probe, "busy\n");

  // Another program run by the same user is refused as well, so the cap counts by user and not by
  // executable. The tool has to turn the notice into a readable message.
  const auto refused =
      test::runProgram(tarnlock_, {"status", "--socket", (root_ / "socket").string()},
                       {.user = test::kNobody, .withStandardError = true});
  EXPECT_NE(refused.status, 0);
  EXPECT_NE(refused.output.find("The blocker service is busy"), std::string::npos)
      << refused.output;
  // A different user still gets an answer while all of nobody's seats are taken.
  EXPECT_EQ(client({"version"}, 4242).output, "1 version 2\n");
}

// The same cap holds for a person whatever user IDs of theirs connect: each holder here is
// another of nobody's subordinate user IDs, and so are the probes.
TEST_F(ServiceHost, ConnectionsOfSubordinateUserIdsCountAgainstTheirUsersCap) {
  constexpr int kCap = 64;
  constexpr uid_t kFirstSubordinate = 200000;
  test::writeFile(root_ / "subuid", "nobody:200000:65536\n");
  startHost();
  const auto hold = [this](uid_t uid) {
    return test::ChildProcess::start(
        client_.string(), {(root_ / "socket").string(), "raw=000003ED0000000101", "version"},
        {.realUid = uid, .effectiveUid = uid});
  };
  std::vector<test::ChildProcess> holders;
  for (int i = 0; i < kCap; ++i) holders.push_back(hold(kFirstSubordinate + i));
  std::string probe;
  for (const auto deadline = std::chrono::steady_clock::now() + 60s;
       probe != "busy\n" && std::chrono::steady_clock::now() < deadline;) {
    for (int i = 0; i < kCap; ++i) {
      if (!holders[i].running()) holders[i] = hold(kFirstSubordinate + i);
    }
    probe = client({"version"}, kFirstSubordinate + 1000).output;
  }
  EXPECT_EQ(probe, "busy\n") << "another subordinate ID of the same user was served";
  EXPECT_EQ(client({"version"}, test::kNobody).output, "busy\n") << "the user themself";
  EXPECT_EQ(client({"version"}, 4242).output, "1 version 2\n");
}

// The resident memory of process `pid`, in KiB; 0 when it cannot be read.
std::size_t residentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    // The label is 6 characters long. Conversion skips the blanks after it and stops at the unit,
    // so "VmRSS:   5120 kB" gives 5120.
    if (line.starts_with("VmRSS:")) return std::stoul(line.substr(6));
  }
  return 0;
}

// While a slow start of another user holds the queue, one user opens every connection it may
// hold and sends on each as many full-size starts as a connection may have waiting. What the
// service keeps for that user is bounded across all its connections, not per connection: the
// rest stays in the sockets until the queue drains.
TEST_F(ServiceHost, OneUsersWaitingRequestsHoldBoundedMemoryAcrossItsConnections) {
  // Together 64 * 16 starts of 256 KiB come to 256 MiB, far above the limit checked at the end, so
  // storing them all can't go unnoticed.
  constexpr int kConnections = 64;
  constexpr int kStartsEach = 16;
  // The delay of 30 s is much longer than the 4 s of measuring, so the queue doesn't drain while
  // the samples are taken.
  startHost(30000);
  // Taken before any request, so that only the growth counts and not the size of the host itself.
  const auto before = residentKiB(host_.pid());
  // The version reply proves that the start before it was read: the queue is held from here.
  ASSERT_EQ(
      client({commitmentFile("11111111-2222-3333-4444-555555555555"), "version", "leave"}, 4242)
          .output,
      "2 version 2\n");

  std::vector<std::string> steps{(root_ / "socket").string()};
  // Adds the same step 16 times. Each one asks for a payload of 262144 bytes, which is 256 KiB.
  steps.insert(steps.end(), kStartsEach, "start=#262144");
  std::vector<test::ChildProcess> senders;
  for (int i = 0; i < kConnections; ++i) {
    senders.push_back(test::ChildProcess::start(
        client_.string(), steps, {.realUid = test::kNobody, .effectiveUid = test::kNobody}));
  }
  std::size_t peak = 0;
  // Real time: the host's memory is sampled while real clients stream to it.
  for (const auto end = std::chrono::steady_clock::now() + 4s;
       std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(50ms)) {
    // Samples about every 50 ms and keeps the highest value, because a short peak would be missed
    // by a single reading at the end.
    peak = std::max(peak, residentKiB(host_.pid()));
  }
  std::cout << "host resident memory: " << before << " KiB before, " << peak << " KiB at most with "
            << kConnections << " x " << kStartsEach << " waiting starts of 256 KiB" << std::endl;
  // The budget is 4 MiB; the rest is room for a sanitizer's shadow memory (about 25 MiB under
  // ThreadSanitizer). Held per connection, the same requests take some 260 MiB.
  EXPECT_LT(peak - before, 64u * 1024) << "KiB held for one user";
  // Also guards the measurement: for a process that has ended residentKiB returns 0, and a low
  // peak would then prove nothing.
  EXPECT_TRUE(host_.running());
}

// The same with every connection from another of nobody's subordinate user IDs: they share
// nobody's budget, so the service's resident memory stays as bounded as for one ID.
TEST_F(ServiceHost, SubordinateUserIdsShareTheirUsersMemoryBudget) {
  constexpr int kConnections = 64;
  constexpr int kStartsEach = 16;
  test::writeFile(root_ / "subuid", "nobody:200000:65536\n");
  startHost(30000);
  const auto before = residentKiB(host_.pid());
  ASSERT_EQ(
      client({commitmentFile("11111111-2222-3333-4444-555555555555"), "version", "leave"}, 4242)
          .output,
      "2 version 2\n");
  std::vector<std::string> steps{(root_ / "socket").string()};
  steps.insert(steps.end(), kStartsEach, "start=#262144");
  std::vector<test::ChildProcess> senders;
  for (int i = 0; i < kConnections; ++i) {
    const uid_t uid = 200000 + i;
    senders.push_back(
        test::ChildProcess::start(client_.string(), steps, {.realUid = uid, .effectiveUid = uid}));
  }
  std::size_t peak = 0;
  for (const auto end = std::chrono::steady_clock::now() + 4s;
       std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(50ms)) {
    peak = std::max(peak, residentKiB(host_.pid()));
  }
  std::cout << "[ figure ] host resident memory: " << before << " KiB before, " << peak
            << " KiB at most with " << kConnections << " subordinate IDs x " << kStartsEach
            << " waiting starts of 256 KiB (bound: 4 MiB for the user, 64 MiB in all)" << std::endl;
  // The budget is 4 MiB; the rest is room for a sanitizer's shadow memory (about 25 MiB under
  // ThreadSanitizer). Counted per ID, the same requests took some 78 MiB.
  EXPECT_LT(peak - before, 48u * 1024) << "KiB held for one person";
  EXPECT_TRUE(host_.running());
}

// What start-up refuses, run through the same start-up as the shipped service. Each case
// prepares a copy of the host; nothing may be created before the refusal.
struct StartupCase {
  const char* name;
  std::optional<uid_t> user;
  // Besides these two forms, the text "as built" keeps the signature the copy already has.
  std::optional<std::string> signature;  // section contents; nothing: no section at all
  std::string_view message;
  friend void PrintTo(const StartupCase& c, std::ostream* out) { *out << c.name; }
};

constexpr std::string_view kNotRoot =
    "KolvexBlocker must be started by systemd as the kolvex-blocker service.\n";
constexpr std::string_view kNoTeam =
    "KolvexBlocker has no signature section: build it with the project's signing step.\n";

std::string signatureXml(const std::string& dictionaryBody) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\">" + dictionaryBody +
         "</plist>";
}

class StartupRefusal : public ServiceHost, public testing::WithParamInterface<StartupCase> {};

TEST_P(StartupRefusal, WritesOnlyItsMessageAndEndsWithStatusOne) {
  // Installs a separate copy, because the steps below change its signature section.
  const auto host = install("tests/integration/host/KolvexBlockerTestHost", "host");
  if (!GetParam().signature) {
    ASSERT_TRUE(test::codesign(host, std::nullopt));
  } else if (*GetParam().signature != "as built") {
    test::writeFile(root_ / "section", *GetParam().signature);
    // Removes the old section and adds the new one in a single run. Without the removal the copy
    // could end up with two sections of the same name.
    const auto objcopy = test::runProgram(
        "/usr/bin/objcopy", {"--remove-section", ".kolvex_signature", "--add-section",
                             ".kolvex_signature=" + (root_ / "section").string(), host.string()});
    ASSERT_EQ(objcopy.status, 0);
  }
  // With no user given the host runs as the test does, as root. Standard error is part of the
  // output, so the comparison below also rules out any other text.
  const auto run = test::runProgram(host, {"--root", root_.path().string()},
                                    {.user = GetParam().user, .withStandardError = true});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.output, GetParam().message);
  // Neither path may exist, since the refusal has to come before the host sets up anything in its
  // root.
  EXPECT_FALSE(fs::exists(root_ / "state"));
  EXPECT_FALSE(fs::exists(root_ / "socket"));
}

// OrdinaryUserUnsigned fails on both counts and expects the message about the launch, so the user
// is checked before the signature. A team with a hyphen or an accented capital counts as no team.
// The accented case splits its string literal because a hex escape takes in all following hex
// digits, and the B, C, D and E of the team would become part of it.
INSTANTIATE_TEST_SUITE_P(
    Table, StartupRefusal,
    testing::Values(
        StartupCase{"OrdinaryUser", test::kNobody, "as built", kNotRoot},
        StartupCase{"OrdinaryUserUnsigned", test::kNobody, std::nullopt, kNotRoot},
        StartupCase{"Unsigned", std::nullopt, std::nullopt, kNoTeam},
        StartupCase{"AdHocWithoutTeam", std::nullopt,
                    signatureXml("<dict><key>identifier</key><string>x</string></dict>"), kNoTeam},
        StartupCase{"NotADictionary", std::nullopt,
                    signatureXml("<array><string>A</string></array>"), kNoTeam},
        StartupCase{"TeamNotAString", std::nullopt,
                    signatureXml("<dict><key>teamid</key><integer>12345</integer></dict>"),
                    kNoTeam},
        StartupCase{"TeamWithHyphen", std::nullopt,
                    signatureXml("<dict><key>teamid</key><string>ABCDE-1234</string></dict>"),
                    kNoTeam},
        StartupCase{"TeamWithAccentedCapital", std::nullopt,
                    signatureXml("<dict><key>teamid</key><string>\xC3\x89"
                                 "BCDE1234</string></dict>"),
                    kNoTeam},
        StartupCase{"NotAPropertyList", std::nullopt, std::string("teamid=ABCDE12345"), kNoTeam}),
    [](const auto& info) { return info.param.name; });

TEST(ShippedService, RefusesAnOrdinaryUserBeforeAnythingElse) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run it as another user";
  // Runs the real service without arguments, so there is no temporary root to confine it. Running
  // it as nobody makes it end at the user check.
  const auto run = test::runProgram(test::builtProgram("src/service/KolvexBlocker"), {},
                                    {.user = test::kNobody, .withStandardError = true});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.output, kNotRoot);
}

TEST(ShippedService, CarriesItsInformationPropertyListAndItsSignature) {
  const auto executable = test::builtProgram("src/service/KolvexBlocker");
  const int fd = ::open(executable.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // Both readers use the same open file, so the property list and the signature are sure to come
  // from one binary.
  const auto section = platform::readElfSection(fd, platform::kInfoPlistSection);
  const auto signature = platform::readCodeSignature(fd);
  ::close(fd);
  ASSERT_TRUE(section) << section.error().message;
  // Starts as null so that the check after parsing notices a property list that couldn't be read.
  plist_t root = nullptr;
  plist_from_memory(section->data(), static_cast<std::uint32_t>(section->size()), &root);
  ASSERT_NE(root, nullptr);
  // Gives "?" for a missing key or a value that isn't a string, so the comparison fails with a
  // readable difference and no null pointer is used. The item belongs to the tree and isn't freed
  // here.
  const auto text = [&](const char* key) {
    plist_t item = plist_dict_get_item(root, key);
    if (item == nullptr || plist_get_node_type(item) != PLIST_STRING) return std::string("?");
    char* value = nullptr;
    plist_get_string_val(item, &value);
    // The library hands out an allocated string that the caller has to free, so the text is copied
    // before the release.
    std::string copy(value);
    std::free(value);
    return copy;
  };
  EXPECT_EQ(text("CFBundleIdentifier"), "com.orvane.kolvexapp.blocker");
  EXPECT_EQ(text("CFBundleExecutable"), "KolvexBlocker");
  EXPECT_EQ(text("CFBundleName"), "KolvexBlocker");
  EXPECT_EQ(text("CFBundleInfoDictionaryVersion"), "6.0");
  EXPECT_EQ(text("CFBundleDevelopmentRegion"), "en");
  EXPECT_EQ(text("LSMinimumSystemVersion"), "26.0");
  plist_t platforms = plist_dict_get_item(root, "CFBundleSupportedPlatforms");
  ASSERT_NE(platforms, nullptr);
  ASSERT_EQ(plist_get_node_type(platforms), PLIST_ARRAY);
  // The size is asserted before the first element is read, because an empty array has none.
  ASSERT_EQ(plist_array_get_size(platforms), 1u);
  char* only = nullptr;
  plist_get_string_val(plist_array_get_item(platforms, 0), &only);
  EXPECT_STREQ(only, "MacOSX");
  std::free(only);
  // Frees the whole tree, including the array read above, so no item may be used after this.
  plist_free(root);

  ASSERT_TRUE(signature);
  EXPECT_EQ(signature->identifier, "com.orvane.kolvexapp.blocker");
  // The service has to carry the team that the test clients are signed with, as a peer is admitted
  // only if its team is the required one.
  EXPECT_EQ(signature->teamIdentifier, test::buildTeamIdentifier());
}

}  // namespace
}  // namespace kolvex
