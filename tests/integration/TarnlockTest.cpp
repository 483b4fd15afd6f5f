// The command line as people use it, run for real: its own refusals, and what it makes of the
// answers of a stand-in service on a socket of the test's own. Run as an ordinary user, since
// the client refuses root first. The stand-in lives here, beside the only test that uses it;
// with the table of command lines, which reads best whole, the file is longer than most.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <ostream>
#include <regex>
#include <set>
#include <thread>

#include "commitment/FocusCommitment.hpp"
#include "common/Time.hpp"
#include "protocol/StartNote.hpp"
#include "protocol/WireFormat.hpp"
#include "support/SignedPeers.hpp"
#include "support/TempDir.hpp"

namespace kolvex {
namespace {

using Json = nlohmann::json;

enum class Service {
  none,       // nothing listens; the case names its own socket when it needs one
  silent,     // takes every request and never answers
  otherUser,  // a block of another user runs
  fileAlone,  // starts a block, with the note that an app is kept closed by its file alone
  ownBlock,   // the caller's block of b\u00FCcher.example runs, for an hour more; an extend
              // is answered with what it asked for
};

// The blocker service as the client sees it: one connection at a time, each request answered
// as `kind` says. Silent connections stay open until the stand-in goes away.
class StandInService {
 public:
  StandInService(const std::filesystem::path& path, Service kind) : path_(path), kind_(kind) {
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::chmod(path.c_str(), 0666) != 0 || ::listen(listener_, 8) != 0) {
      throw std::runtime_error("cannot listen on " + path.string());
    }
    thread_ = std::thread([this] {
      for (int connection;
           (connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
        serve(connection);
        held_.push_back(connection);
      }
    });
  }
  ~StandInService() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
    for (const int connection : held_) ::close(connection);
    ::unlink(path_.c_str());
  }
  StandInService(const StandInService&) = delete;
  StandInService& operator=(const StandInService&) = delete;

 private:
  void serve(int connection) const {
    wire::RequestReader reader;
    char buffer[4096];
    for (ssize_t count; (count = ::recv(connection, buffer, sizeof buffer, 0)) > 0;) {
      std::vector<wire::Request> requests;
      if (!reader.consume(std::string_view(buffer, static_cast<std::size_t>(count)), requests)) {
        return;
      }
      for (const auto& request : requests) {
        if (kind_ == Service::silent) return;
        const std::string reply = answer(request);
        if (::send(connection, reply.data(), reply.size(), MSG_NOSIGNAL) < 0) return;
      }
    }
  }

  std::string answer(const wire::Request& request) const {
    if (request.selector == wire::Selector::blockerVersion)
      return wire::encodeVersionReply(request.id, 2);
    if (request.selector == wire::Selector::execDenial)
      return wire::encodeVersionReply(request.id, 1);
    if (kind_ == Service::otherUser) {
      return wire::encodePairReply(
          request.id, {std::nullopt, "Tarnlock is running for another user on this computer."});
    }
    if (kind_ == Service::ownBlock && request.selector == wire::Selector::extendBlock)
      return wire::encodePairReply(request.id, {request.payload.bytes, std::nullopt});
    const FocusCommitment block{.id = "4A2B",
                                .domains = {"xn--bcher-kva.example"},
                                .applications = {},
                                .until = referenceSecondsNow() + 3600};
    std::optional<std::string> note;
    if (kind_ == Service::fileAlone) note = fileAloneNote({"Chat Alpha"});
    return wire::encodePairReply(request.id, {encodeCommitment(block), note});
  }

  std::filesystem::path path_;
  Service kind_;
  int listener_ = -1;
  std::vector<int> held_;  // the serving thread's own until it has ended
  std::thread thread_;
};

struct CommandCase {
  const char* name;
  std::vector<std::string> arguments;
  int status;
  std::string firstLine;  // how the first line printed begins; or, with --json:
  // JSON pointer to member: a text begins as given, null means absent, anything else is equal
  std::map<std::string, Json> members{};
  Service service = Service::none;
  // GoogleTest finds this through the argument's type and prints the case name where it would
  // otherwise dump the bytes of the struct.
  friend void PrintTo(const CommandCase& c, std::ostream* out) { *out << c.name; }
};

class Tarnlock : public testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the client as another user";
    anchored_.emplace();
    tarnlock_ = anchored_->path() / "tarnlock";
    std::filesystem::copy_file(test::builtProgram("tools/tarnlock/tarnlock"), tarnlock_);
    // The menu of the user who runs it: the list's file names, several words, a name in
    // letters beyond ASCII.
    for (const auto& [file, name] :
         std::map<std::string, std::string>{{"solo", "Solo"},
                                            {"twin", "Twin"},
                                            {"twin-solo", "Twin Solo"},
                                            {"cafe", "Caf\u00E9 Cr\u00E8me"}}) {
      test::writeFile(*anchored_ / "share" / "applications" / (file + ".desktop"),
                      "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=/bin/true\n");
    }
  }

  // Runs tarnlock as nobody in a clean environment of `locale`, talking to `service`.
  test::ProgramRun tarnlock(std::vector<std::string> arguments, Service service,
                            const std::string& locale, bool withStandardError) {
    std::optional<StandInService> standIn;
    if (service != Service::none) {
      standIn.emplace(*anchored_ / "service.socket", service);
      arguments.push_back("--socket=" + (*anchored_ / "service.socket").string());
    }
    std::vector<std::string> command{"-i",
                                     "PATH=/usr/bin:/bin",
                                     "LC_ALL=" + locale,
                                     "HOME=" + (*anchored_ / "home").string(),
                                     "XDG_DATA_DIRS=" + (*anchored_ / "share").string(),
                                     tarnlock_.string()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return test::runProgram("/usr/bin/env", command,
                            {.user = test::kNobody, .withStandardError = withStandardError});
  }

  // Optional so that a skipped test creates no directory. It has to live as long as the run, since
  // tarnlock_ points into it.
  std::optional<test::AnchoredDir> anchored_;
  std::filesystem::path tarnlock_;
};

class TarnlockCommand : public Tarnlock, public testing::WithParamInterface<CommandCase> {};

TEST_P(TarnlockCommand, AnswersAsItShould) {
  const auto& c = GetParam();
  const bool json = !c.members.empty();
  const auto run = tarnlock(c.arguments, c.service, "C.UTF-8", !json);
  EXPECT_EQ(run.status, c.status) << run.output;
  if (!json) {
    EXPECT_TRUE(run.output.substr(0, run.output.find('\n')).starts_with(c.firstLine)) << run.output;
    return;
  }
  // One object, on one line of standard output, whatever happened.
  EXPECT_EQ(std::ranges::count(run.output, '\n'), 1) << run.output;
  const Json reply = Json::parse(run.output, nullptr, false);
  ASSERT_TRUE(reply.is_object()) << run.output;
  for (const auto& [pointer, expected] : c.members) {
    const Json::json_pointer at(pointer);
    if (expected.is_null()) {
      EXPECT_FALSE(reply.contains(at)) << pointer << " in " << run.output;
    } else if (!reply.contains(at)) {
      ADD_FAILURE() << pointer << " missing in " << run.output;
    } else if (expected.is_string()) {
      EXPECT_TRUE(reply[at].is_string() &&
                  reply[at].get<std::string>().starts_with(expected.get<std::string>()))
          << pointer << " in " << run.output;
    } else {
      EXPECT_EQ(reply[at], expected) << pointer << " in " << run.output;
    }
  }
}

// No service can listen at this path, so a case that uses it ends the same way whether or not the
// machine runs a real one.
const std::vector<std::string> kNoService = {"--socket", "/nonexistent/kolvex.socket"};

// Works on its own copy of the arguments and puts the extra ones last, after the command:
// with({"version"}) gives version --socket /nonexistent/kolvex.socket.
std::vector<std::string> with(std::vector<std::string> arguments,
                              const std::vector<std::string>& more = kNoService) {
  arguments.insert(arguments.end(), more.begin(), more.end());
  return arguments;
}

constexpr const char* kNoAnswer = "The blocker service did not answer within 5 seconds.";

INSTANTIATE_TEST_SUITE_P(
    Table, TarnlockCommand,
    testing::Values(
        CommandCase{"Help", {"--help"}, 0, "tarnlock: keep distracting websites"},
        CommandCase{"HelpOfACommand", {"status", "--help"}, 0, "tarnlock: keep distracting"},
        CommandCase{"NoCommand", {}, 1, "Tell tarnlock what to do"},
        CommandCase{"PlanHelp", {"plan", "--help"}, 0, "tarnlock plan: blocks that start"},
        CommandCase{"PlanWithoutCommand", {"plan"}, 1, "Tell tarnlock what to do with plans"},
        CommandCase{"PlanUnknownCommand", {"plan", "stop"}, 1, "\"stop\" is not a plan command."},
        CommandCase{"PlanWithoutName",
                    {"plan", "add", "--days", "mon-fri", "--at", "9:00", "--for", "3h"},
                    1,
                    "Name the plan, for example --name Work."},
        CommandCase{
            "PlanBadDays", {"plan", "add", "--days", "mon-xyz"}, 1, "\"mon-xyz\" are not days."},
        CommandCase{
            "PlanBadTime", {"plan", "add", "--at", "9am"}, 1, "\"9am\" is not a time of day."},
        CommandCase{"PlanTooLong", {"plan", "add", "--for", "11h"}, 1, "\"11h\" is too long"},
        CommandCase{"PlanNothingToBlock",
                    {"plan", "add", "--name", "W", "--days", "mon", "--at", "9:00", "--for", "1h"},
                    1,
                    "Add at least one website or app to the plan"},
        CommandCase{"PlanChangeWithoutName", {"plan", "remove"}, 1, "Say which plan, by its name"},
        // The rule comes before anything is sent.
        CommandCase{"PlanRuleBeforeSaving",
                    with({"plan", "add", "--name", "W", "--days", "mon", "--at", "9:00", "--for",
                          "1h", "--site", "example.com"}),
                    1, "A plan starts its blocks by itself"},
        CommandCase{"PlanInJson",
                    with({"plan", "list", "--json"}),
                    1,
                    "",
                    {{"/ok", false}, {"/message", "Can't reach"}}},
        CommandCase{"UnknownCommand", {"stop"}, 1, "\"stop\" is not a tarnlock command."},
        CommandCase{"StartWithoutDuration",
                    {"start", "--site", "example.com"},
                    1,
                    "Say how long the block lasts"},
        CommandCase{"ZeroDuration",
                    {"start", "--for", "0m", "--site", "example.com"},
                    1,
                    "\"0m\" is too short."},
        CommandCase{"NumberAfterAUnit",
                    {"start", "--for", "1h30", "--site", "example.com"},
                    1,
                    "\"1h30\" is not a duration."},
        CommandCase{"UnknownUnit",
                    {"start", "--for=2d", "--site", "example.com"},
                    1,
                    "\"2d\" is not a duration."},
        CommandCase{"OptionWithoutValue", {"start", "--for"}, 1, "--for needs a value."},
        CommandCase{"ValuesAfterEquals", with({"start", "--for=5m", "--site=example.com"}), 1,
                    "Can't reach the blocker service"},
        CommandCase{"RepeatedDuration",
                    {"start", "--for", "2m", "--for=7m", "--site", "example.com"},
                    1,
                    "--for can be given only once."},
        CommandCase{"RepeatedSocket",
                    {"status", "--socket", "/a", "--socket=/b"},
                    1,
                    "--socket can be given only once."},
        CommandCase{"OptionOfAnotherCommand",
                    {"status", "--site", "example.com"},
                    1,
                    "\"--site\" is not an option of this command."},
        CommandCase{"OptionOfAnotherCommandWithItsValue",
                    {"status", "--for=5m"},
                    1,
                    "\"--for\" is not an option of this command."},
        CommandCase{"InvalidWebsite", with({"start", "--for", "45m", "--site", "Bad_Site.com"}), 1,
                    "\u201CBad_Site.com\u201D isn't a website domain."},
        // Named before anything is sent: normalised again, it would lose its "www." once more.
        CommandCase{"WwwTwice",
                    with({"start", "--for", "45m", "--site", "example.com", "--site",
                          "WWW.WWW.Ne.News.loc."}),
                    1, "\u201CWWW.WWW.Ne.News.loc.\u201D isn't a website domain."},
        CommandCase{"InternationalNameGoesToTheService",
                    with({"start", "--for", "45m", "--site", "b\u00FCcher.de"}), 1,
                    "Can't reach the blocker service"},
        CommandCase{"NothingToBlock", with({"start", "--for", "45m"}), 1,
                    "Add at least one website or app before starting Tarnlock."},
        CommandCase{"UnreadableSitesFile",
                    with({"start", "--for", "45m", "--sites-file", "/nonexistent/sites"}), 1,
                    "Can't read the websites file /nonexistent/sites."},
        CommandCase{"NotAnApplication",
                    with({"start", "--for", "45m", "--app", "/nonexistent/X.app"}), 1,
                    "\u201C/nonexistent/X.app\u201D isn't an application"},
        CommandCase{"UnknownAppName", with({"start", "--for", "45m", "--app", "No Such App 7f3a"}),
                    1, "\u201CNo Such App 7f3a\u201D isn't an application."},
        CommandCase{"AppByTheFileNameListed",
                    with({"start", "--for", "45m", "--app", "solo.desktop"}), 1,
                    "Can't reach the blocker service"},
        CommandCase{"AppByAFileNameNotListed",
                    with({"start", "--for", "45m", "--app", "duo.desktop"}), 1,
                    "\u201Cduo.desktop\u201D isn't an application."},
        CommandCase{
            "AppsWithEveryWord",
            {"apps", "twin", "solo", "--json"},
            0,
            "",
            {{"/applications/0/bundleIdentifier", "twin-solo"}, {"/applications/1", nullptr}}},
        CommandCase{"AppsByFileName",
                    {"apps", "twin.desktop", "--json"},
                    0,
                    "",
                    {{"/applications/0/bundleIdentifier", "twin"}, {"/applications/1", nullptr}}},
        CommandCase{"NoService", with({"version"}), 1,
                    "Can't reach the blocker service at /nonexistent/kolvex.socket"},
        CommandCase{"NoServiceInJson",
                    with({"status", "--json"}),
                    1,
                    "",
                    {{"/ok", false}, {"/message", "Can't reach"}, {"/running", nullptr}}},
        CommandCase{"MistakeInJson",
                    {"start", "--json", "--for", "abc"},
                    1,
                    "",
                    {{"/ok", false}, {"/message", "\"abc\" is not a duration."}}},
        CommandCase{"UnknownCommandInJson",
                    {"stop", "--json"},
                    1,
                    "",
                    {{"/ok", false}, {"/message", "\"stop\" is not a tarnlock command."}}},
        CommandCase{"FlagWithAValueInJson",
                    {"status", "--json=yes"},
                    1,
                    "",
                    {{"/ok", false}, {"/message", "--json takes no value."}}},
        CommandCase{"NoAnswer", {"status"}, 1, kNoAnswer, {}, Service::silent},
        CommandCase{"NoAnswerInJson",
                    {"version", "--json"},
                    1,
                    "",
                    {{"/ok", false}, {"/message", kNoAnswer}, {"/version", nullptr}},
                    Service::silent},
        CommandCase{"AnotherUsersBlock",
                    {"status"},
                    0,
                    "Tarnlock is running for another user on this computer.",
                    {},
                    Service::otherUser},
        CommandCase{"AnotherUsersBlockInJson",
                    {"status", "--json"},
                    0,
                    "",
                    {{"/ok", true},
                     {"/running", true},
                     {"/otherUser", true},
                     {"/message", "Tarnlock is running for another user"},
                     {"/commitment", nullptr},
                     {"/execDenial", "not in force"}},
                    Service::otherUser},
        CommandCase{"StartWithTheNoteOfAFileAlone",
                    {"start", "--for", "1h", "--site", "example.com", "--json"},
                    0,
                    "",
                    {{"/ok", true},
                     {"/message", "Only the installed copy of \u201CChat Alpha\u201D"},
                     {"/commitment/domains/0", "xn--bcher-kva.example"}},
                    Service::fileAlone},
        CommandCase{"OwnBlockInJson",
                    {"status", "--json"},
                    0,
                    "",
                    {{"/running", true},
                     {"/otherUser", false},
                     {"/commitment/domains/0", "xn--bcher-kva.example"}},
                    Service::ownBlock}),
    [](const auto& info) { return info.param.name; });

// What extend and add send: the running block as the status showed it, grown by the command.
TEST_F(Tarnlock, ExtendAndAddGrowTheRunningBlock) {
  const auto extended =
      tarnlock({"extend", "--for", "30m", "--json"}, Service::ownBlock, "C.UTF-8", false);
  EXPECT_EQ(extended.status, 0) << extended.output;
  const Json longer = Json::parse(extended.output, nullptr, false);
  ASSERT_TRUE(longer.is_object()) << extended.output;
  EXPECT_EQ(longer["commitment"]["id"], "4A2B");
  EXPECT_EQ(longer["commitment"]["domains"], Json::array({"xn--bcher-kva.example"}));
  EXPECT_NEAR(longer["secondsLeft"].get<double>(), 5400, 5);

  const auto added = tarnlock({"add", "--site", "example.org", "--app", "solo", "--json"},
                              Service::ownBlock, "C.UTF-8", false);
  EXPECT_EQ(added.status, 0) << added.output;
  const Json bigger = Json::parse(added.output, nullptr, false);
  ASSERT_TRUE(bigger.is_object()) << added.output;
  EXPECT_EQ(bigger["commitment"]["domains"], Json::array({"example.org", "xn--bcher-kva.example"}));
  EXPECT_EQ(bigger["commitment"]["applications"][0]["bundleIdentifier"], "solo");
  EXPECT_NEAR(bigger["secondsLeft"].get<double>(), 3600, 5);

  // Nothing of one's own to grow: the status's sentence says why.
  const auto refused =
      tarnlock({"add", "--site", "example.org"}, Service::otherUser, "C.UTF-8", true);
  EXPECT_EQ(refused.status, 1);
  EXPECT_TRUE(refused.output.starts_with("Tarnlock is running for another user")) << refused.output;
  for (const auto& [arguments, mistake] :
       std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"extend"}, "Say how much time to add, for example --for 30m."},
           {{"add"}, "Say what to add, for example --site example.com or --app Firefox."},
           {{"extend", "--site", "example.org"}, "\"--site\" is not an option of this command."},
           {{"add", "--for", "5m"}, "\"--for\" is not an option of this command."}}) {
    const auto run = tarnlock(arguments, Service::none, "C.UTF-8", true);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.output.starts_with(mistake)) << run.output;
  }
}

bool isAscii(const std::string& text) {
  return std::ranges::all_of(text,
                             [](char byte) { return static_cast<unsigned char>(byte) < 0x80; });
}

// Where the terminal shows UTF-8 names are as typed; in the C locale every byte is ASCII, and a
// name is the one that is blocked.
TEST_F(Tarnlock, NamesAndTextFollowTheLocale) {
  const auto unicode = tarnlock({"status"}, Service::ownBlock, "C.UTF-8", true);
  EXPECT_NE(unicode.output.find("Websites blocked: b\u00FCcher.example\n"), std::string::npos)
      << unicode.output;
  const std::vector<std::pair<std::vector<std::string>, Service>> runs{
      {{"status"}, Service::ownBlock},
      {{"status", "--json"}, Service::ownBlock},
      {{"start", "--for", "45m", "--site", "b\u00FCcher..de"}, Service::ownBlock},
      {{"--help"}, Service::none},
      {{"apps"}, Service::none},
      {{"apps", "--json"}, Service::none},
      {{"start", "--for=\u00BD"}, Service::none},
  };
  for (const auto& [arguments, service] : runs) {
    SCOPED_TRACE(testing::PrintToString(arguments));
    const auto run = tarnlock(arguments, service, "C", true);
    EXPECT_TRUE(isAscii(run.output)) << run.output;
    EXPECT_NE(run.output.find_first_not_of(" \n"), std::string::npos);
    if (arguments == std::vector<std::string>{"status"}) {
      EXPECT_NE(run.output.find("Websites blocked: xn--bcher-kva.example\n"), std::string::npos)
          << run.output;
    }
  }
}

// The long options each names, and the short ones where there are any.
std::set<std::string> optionsIn(std::string text, bool shortToo) {
  // The manual page escapes its hyphens.
  for (std::size_t at; (at = text.find("\\-")) != std::string::npos;) text.erase(at, 1);
  const std::regex option(shortToo ? R"((?:^|[\s\[,('|])(--?[a-z][a-z-]*))"
                                   : R"((?:^|[\s\[,('|])(--[a-z][a-z-]*))");
  std::set<std::string> found;
  for (std::sregex_iterator match(text.begin(), text.end(), option), end; match != end; ++match) {
    found.insert((*match)[1]);
  }
  return found;
}

TEST(TarnlockTexts, HelpManualPageAndCompletionNameTheSameOptions) {
  auto help = test::runProgram(test::builtProgram("tools/tarnlock/tarnlock"), {"--help"});
  ASSERT_EQ(help.status, 0);
  const auto planHelp =
      test::runProgram(test::builtProgram("tools/tarnlock/tarnlock"), {"plan", "--help"});
  ASSERT_EQ(planHelp.status, 0);
  help.output += planHelp.output;
  const std::string manual = test::readFile(KOLVEX_SOURCE_DIR "/packaging/tarnlock.1");
  const std::string completion =
      test::readFile(KOLVEX_SOURCE_DIR "/packaging/tarnlock.bash-completion");
  const std::set<std::string> everyOption{
      "--for", "--site", "--sites-file", "--app", "--json",      "--socket",   "--help",
      "-h",    "--name", "--days",       "--at",  "--time-zone", "--no-sites", "--no-apps"};
  EXPECT_EQ(optionsIn(help.output, true), everyOption) << help.output;
  EXPECT_EQ(optionsIn(manual, true), everyOption);
  // Completion offers the long forms.
  std::set<std::string> longOptions = everyOption;
  longOptions.erase("-h");
  EXPECT_EQ(optionsIn(completion, false), longOptions);
}

TEST(TarnlockRoot, RefusesToRunAsRoot) {
  if (::geteuid() != 0) GTEST_SKIP() << "runs as root";
  const auto run = test::runProgram(test::builtProgram("tools/tarnlock/tarnlock"),
                                    {"status", "--socket", "/nonexistent/kolvex.socket"},
                                    {.withStandardError = true});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.output,
            "Run tarnlock as yourself, not as root: the blocker service serves ordinary users "
            "only.\n");
}

}  // namespace
}  // namespace kolvex
