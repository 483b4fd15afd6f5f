// The client's own refusals, before or without a service: run as an ordinary user, since the
// client refuses root first.

#include <unistd.h>

#include <gtest/gtest.h>

#include <ostream>

#include "support/SignedPeers.hpp"

namespace kolvex {
namespace {

// One row of the table below: the arguments the client gets, the exit status it must return
// exactly, and a text to look for in its output. The name becomes the last part of the test's
// name, so it must be unique in the table and hold nothing but letters, digits and underscores.
struct CommandCase {
  const char* name;
  std::vector<std::string> arguments;
  int status;
  std::string output;  // a part of what it prints
  // GoogleTest finds this through the argument's type and prints the case name where it would
  // otherwise dump the bytes of the struct.
  friend void PrintTo(const CommandCase& c, std::ostream* out) { *out << c.name; }
};

class TarnlockCommand : public testing::TestWithParam<CommandCase> {
 protected:
  // GTEST_SKIP returns from here and the test body is then not run, so no test meets an empty
  // tarnlock_. Root is needed because each case starts the client under another user.
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the client as another user";
    anchored_.emplace();
    tarnlock_ = anchored_->path() / "tarnlock";
    std::filesystem::copy_file(test::builtProgram("tools/tarnlock/tarnlock"), tarnlock_);
  }

  // Optional so that a skipped test creates no directory. It has to live as long as the run, since
  // tarnlock_ points into it.
  std::optional<test::AnchoredDir> anchored_;
  std::filesystem::path tarnlock_;
};

// The status is compared exactly but the text just has to occur somewhere, so wording around it
// may change freely. Both checks print the whole output when they fail.
TEST_P(TarnlockCommand, SaysWhatToFix) {
  const auto run = test::runProgram(tarnlock_, GetParam().arguments,
                                    {.user = test::kNobody, .withStandardError = true});
  EXPECT_EQ(run.status, GetParam().status) << run.output;
  EXPECT_NE(run.output.find(GetParam().output), std::string::npos) << run.output;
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

// Rows built by with() also fix the order of the checks: Bad_Site.com is refused as a website
// although its socket is dead too, while the international name passes the client's own check and
// fails on the connection. Some literals are split because a hex escape takes in every hex digit
// that follows: unsplit, \x9C would swallow the "Bad" of Bad_Site.com, and \xBC the "c" of "cher".
// No split is needed before WWW, as W is no hex digit.
INSTANTIATE_TEST_SUITE_P(
    Table, TarnlockCommand,
    testing::Values(
        CommandCase{"Help", {"--help"}, 0, "tarnlock start --for DURATION"},
        CommandCase{"HelpOfACommand", {"status", "--help"}, 0, "Exit status: 0"},
        CommandCase{"NoCommand", {}, 1, "Tell tarnlock what to do"},
        CommandCase{"UnknownCommand", {"stop"}, 1, "\"stop\" is not a tarnlock command."},
        CommandCase{"StartWithoutDuration",
                    {"start", "--site", "example.com"},
                    1,
                    "Say how long the block lasts"},
        CommandCase{"ZeroDuration",
                    {"start", "--for", "0m", "--site", "example.com"},
                    1,
                    "\"0m\" is not a duration."},
        CommandCase{"NumberAfterAUnit",
                    {"start", "--for", "1h30", "--site", "example.com"},
                    1,
                    "\"1h30\" is not a duration."},
        CommandCase{"UnknownUnit",
                    {"start", "--for", "2d", "--site", "example.com"},
                    1,
                    "\"2d\" is not a duration."},
        CommandCase{"OptionWithoutValue", {"start", "--for"}, 1, "--for needs a value."},
        CommandCase{"OptionOfAnotherCommand",
                    {"status", "--site", "example.com"},
                    1,
                    "\"--site\" is not an option of this command."},
        CommandCase{"InvalidWebsite", with({"start", "--for", "45m", "--site", "Bad_Site.com"}), 1,
                    "\xE2\x80\x9C"
                    "Bad_Site.com\xE2\x80\x9D isn't a website domain."},
        // Named before anything is sent: normalised again, it would lose its "www." once more.
        CommandCase{"WwwTwice",
                    with({"start", "--for", "45m", "--site", "example.com", "--site",
                          "WWW.WWW.Ne.News.loc."}),
                    1, "\xE2\x80\x9CWWW.WWW.Ne.News.loc.\xE2\x80\x9D isn't a website domain."},
        CommandCase{"InternationalNameGoesToTheService",
                    with({"start", "--for", "45m", "--site",
                          "b\xC3\xBC"
                          "cher.de"}),
                    1, "Can't reach the blocker service"},
        CommandCase{"HelpOnInternationalNames",
                    {"--help"},
                    0,
                    "International names may be typed as they are written"},
        CommandCase{"NothingToBlock", with({"start", "--for", "45m"}), 1,
                    "Add at least one website or app before starting Tarnlock."},
        CommandCase{"UnreadableSitesFile",
                    with({"start", "--for", "45m", "--sites-file", "/nonexistent/sites"}), 1,
                    "Can't read the websites file /nonexistent/sites."},
        CommandCase{"NotAnApplication",
                    with({"start", "--for", "45m", "--app", "/nonexistent/X.app"}), 1,
                    "isn't an application."},
        CommandCase{"UnknownAppName", with({"start", "--for", "45m", "--app", "No Such App 7f3a"}),
                    1, "\xE2\x80\x9CNo Such App 7f3a\xE2\x80\x9D isn't an application."},
        CommandCase{"AppsTakesOneText",
                    {"apps", "chat", "game"},
                    1,
                    "\"game\" is not an option of this command."},
        CommandCase{"NoService", with({"version"}), 1,
                    "Can't reach the blocker service at /nonexistent/kolvex.socket"},
        CommandCase{"NoServiceInJson", with({"status", "--json"}), 1,
                    "{\"message\":\"Can't reach"}),
    [](const auto& info) { return info.param.name; });

// The counterpart of the table: it needs root as well, but names no other user for the client.
TEST(Tarnlock, RefusesToRunAsRoot) {
  if (::geteuid() != 0) GTEST_SKIP() << "runs as root";
  const auto run = test::runProgram(test::builtProgram("tools/tarnlock/tarnlock"),
                                    {"status", "--socket", "/nonexistent/kolvex.socket"},
                                    {.withStandardError = true});
  EXPECT_EQ(run.status, 1);
  // The whole output is compared, so the refusal must be all the client prints. An attempt to
  // reach the missing socket first would show up here as a different message.
  EXPECT_EQ(run.output,
            "Run tarnlock as yourself, not as root: the blocker service serves ordinary users "
            "only.\n");
}

}  // namespace
}  // namespace kolvex
