#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <ostream>
#include <string>

#include "commitment/FocusBlocklist.hpp"
#include "lifecycle/BlockLifecycle.hpp"
#include "support/BlockScenario.hpp"
#include "support/BlockScenarioTest.hpp"

namespace kolvex {
namespace {

using test::BlockScenario;
using test::FaultyFileSystem;
using test::TestPlatform;
using Op = FaultyFileSystem::Operation;

// Identifier, deadline and website-form errors share this text, so the message can't tell which
// check refused. A case that expects it should therefore carry one flaw in an otherwise valid
// commitment.
constexpr const char* kInvalid = "Choose a valid blocklist and a timer of at most 10 hours.";
constexpr const char* kPartial =
    "A partial block needs cleanup. Keep Kolvex's background helper enabled until its deadline.";
constexpr const char* kPfctlFailed = "A system network rule couldn't be applied (pfctl, 1).";
constexpr std::uint32_t kOwner = BlockScenario::kOwner;

// The size travels apart from the payload because startBlock takes both, which lets a case
// announce more bytes than it passes.
struct Request {
  std::string payload;
  std::uint64_t size;
};

Request requestFor(const std::string& payload) {
  return Request{payload, payload.size()};
}
Request requestFor(const FocusCommitment& commitment) {
  return requestFor(encodeCommitment(commitment));
}
// The commitment's JSON padded with white space to exactly `size` bytes.
Request paddedTo(const FocusCommitment& commitment, std::size_t size) {
  // The requested size must be at least the length of the encoded commitment. A smaller one would
  // wrap the unsigned subtraction and make append throw. Trailing white space is legal JSON, so
  // the padded text still decodes.
  std::string payload = encodeCommitment(commitment);
  payload.append(size - payload.size(), ' ');
  return requestFor(payload);
}

class StartBlockTest : public test::BlockScenarioTest {
 protected:
  StartBlockTest() : BlockScenarioTest(TestPlatform::Files::memory) {}

  // Size and caller are passed on unchanged, so a test can send a false size or another user's id.
  BlockReply start(const Request& request, std::uint32_t caller = kOwner) {
    return lifecycle.startBlock(request.payload, request.size, caller);
  }
  BlockReply start(const FocusCommitment& commitment, std::uint32_t caller = kOwner) {
    return start(requestFor(commitment), caller);
  }

  BlockLifecycle lifecycle{fake.platform()};
};

// ---- refused before anything is applied ----

struct RefusalCase {
  const char* name;
  std::function<Request(const BlockScenario&)> request;
  // A function, not a fixed string, because a decoding error's text depends on the payload that
  // was sent.
  std::function<std::string(const Request&)> message;
  // May be left empty; the test checks it before calling.
  std::function<void(TestPlatform&, BlockLifecycle&)> arrange = {};
  friend void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }
};

// The text is captured by value, so the returned function can outlive the argument.
std::function<std::string(const Request&)> says(std::string message) {
  return [message](const Request&) { return message; };
}
// The JSON reader's own description is the message.
std::string decodingError(const Request& request) {
  // The payload must be one that fails to decode, since error() is read without a check. Asking
  // the same decoder keeps the reader's wording out of the table.
  return decodeCommitment(request.payload).error().message;
}

class StartRefusal : public StartBlockTest, public testing::WithParamInterface<RefusalCase> {};

TEST_P(StartRefusal, ChangesNothing) {
  const RefusalCase& c = GetParam();
  if (c.arrange) c.arrange(fake, lifecycle);
  const auto errorBefore = lifecycle.recoveryError();
  const bool fileBefore = fake.fileExists(fake.stateFile());
  const Request request = c.request(scenario);

  EXPECT_EQ(start(request), (BlockReply{std::nullopt, c.message(request)}));
  EXPECT_FALSE(lifecycle.state().has_value());
  EXPECT_EQ(lifecycle.recoveryError(), errorBefore);
  EXPECT_EQ(fake.fileExists(fake.stateFile()), fileBefore);
  EXPECT_FALSE(scenario.hostsBlocked());
  EXPECT_TRUE(fake.tools->runs().empty());
  EXPECT_EQ(scenario.notesSignals(), 0u);
}

// Takes the commitment by value, so the change is made to a copy and the remaining fields stay
// valid.
FocusCommitment withId(FocusCommitment commitment, std::string id) {
  commitment.id = std::move(id);
  return commitment;
}

INSTANTIATE_TEST_SUITE_P(
    Table, StartRefusal,
    testing::Values(
        RefusalCase{"pendingProblem", [](const auto& s) { return requestFor(s.commitment()); },
                    says("Tarnlock needs attention: The blocker's state directory has unsafe "
                         "permissions."),
                    [](TestPlatform& fake, BlockLifecycle& lifecycle) {
                      BlockScenario(fake).store(BlockState{});
                      fake.setFileMode(fake.paths.stateDirectory, 0755);
                      lifecycle.recoverBlock();
                    }},
        RefusalCase{"payloadOfLimit",
                    [](const auto& s) { return paddedTo(s.commitment(), 262'144); },
                    says("The blocklist is too large.")},
        RefusalCase{"payloadCutByTransport",
                    [](const auto&) {
                      return Request{"{", 300'000};
                    },
                    says("The blocklist is too large.")},
        RefusalCase{"largestPayloadNotJson",
                    [](const auto&) { return requestFor(std::string(262'143, 'x')); },
                    decodingError},
        RefusalCase{"emptyPayload", [](const auto&) { return requestFor(""); }, decodingError},
        RefusalCase{"notACommitment", [](const auto&) { return requestFor(R"({"id":1})"); },
                    decodingError},
        RefusalCase{"emptyId", [](const auto& s) { return requestFor(withId(s.commitment(), "")); },
                    says(kInvalid)},
        RefusalCase{"idWithoutHyphens",
                    [](const auto& s) {
                      return requestFor(withId(s.commitment(), "6F1C2A4E9B1D4C558E0A3D2B1C4E5F60"));
                    },
                    says(kInvalid)},
        RefusalCase{"idNotHex",
                    [](const auto& s) {
                      return requestFor(
                          withId(s.commitment(), "6F1C2A4E-9B1D-4C55-8E0A-3D2B1C4E5F6G"));
                    },
                    says(kInvalid)},
        RefusalCase{"deadlineNow",
                    [](const auto& s) { return requestFor(s.commitment({"example.com"}, {}, 0)); },
                    says(kInvalid)},
        RefusalCase{
            "deadlinePast",
            [](const auto& s) { return requestFor(s.commitment({"example.com"}, {}, -60)); },
            says(kInvalid)},
        RefusalCase{
            "deadlineTooFar",
            [](const auto& s) { return requestFor(s.commitment({"example.com"}, {}, 36'001)); },
            says(kInvalid)},
        RefusalCase{"nothingToBlock",
                    [](const auto& s) { return requestFor(s.commitment({}, {})); }, says(kInvalid)},
        RefusalCase{"websitesDescending",
                    [](const auto& s) {
                      return requestFor(s.commitment({"example.org", "example.com"}, {}));
                    },
                    says(kInvalid)},
        RefusalCase{"websiteTwice",
                    [](const auto& s) {
                      return requestFor(s.commitment({"example.com", "example.com"}, {}));
                    },
                    says(kInvalid)},
        RefusalCase{"websiteUpperCase",
                    [](const auto& s) { return requestFor(s.commitment({"Example.com"}, {})); },
                    says(kInvalid)},
        RefusalCase{"websiteWithWww",
                    [](const auto& s) { return requestFor(s.commitment({"www.example.com"}, {})); },
                    says(kInvalid)},
        RefusalCase{"websiteInUnicodeForm",
                    [](const auto& s) { return requestFor(s.commitment({"b\u00FCcher.de"}, {})); },
                    says(kInvalid)},
        RefusalCase{"websiteInvalid",
                    [](const auto& s) { return requestFor(s.commitment({"localhost"}, {})); },
                    says(FocusBlocklist::normalizedDomains("localhost", false).error().message())},
        RefusalCase{"emptyWebsiteWithApplication",
                    [](const auto& s) { return requestFor(s.commitment({""})); }, says(kInvalid)},
        RefusalCase{"applicationMissing",
                    [](const auto& s) {
                      return requestFor(s.commitment(
                          {}, {{"com.example.gone", "Gone", "/Applications/Gone.app"}}));
                    },
                    says("“Gone” has moved or isn't an available app. Choose it again before "
                         "starting.")},
        RefusalCase{"applicationProtected",
                    [](const auto& s) {
                      return requestFor(s.commitment(
                          {}, {{"com.apple.finder", "Finder", "/Applications/Finder.app"}}));
                    },
                    says("“Finder” can't be blocked. Kolvex and essential system controls stay "
                         "available.")},
        RefusalCase{"deadlinePassedWhileResolving",
                    [](const auto& s) { return requestFor(s.commitment()); },
                    says("The focus deadline passed while resolving websites. Start a new timed "
                         "block."),
                    [](TestPlatform& fake, BlockLifecycle&) {
                      fake.resolver->onLookup([&fake](const std::string&) { fake.advance(1800); });
                    }},
        RefusalCase{"deadlineReachedWhileResolving",
                    [](const auto& s) { return requestFor(s.commitment({"example.com"}, {}, 10)); },
                    says("The focus deadline passed while resolving websites. Start a new timed "
                         "block."),
                    [](TestPlatform& fake, BlockLifecycle&) {
                      fake.resolver->onLookup([&fake](const std::string&) { fake.advance(5); });
                    }}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- accepted at the edges of the limits ----

struct AcceptCase {
  const char* name;
  std::function<Request(const BlockScenario&)> request;
  friend void PrintTo(const AcceptCase& c, std::ostream* out) { *out << c.name; }
};

class StartAccepted : public StartBlockTest, public testing::WithParamInterface<AcceptCase> {};

// A request on the permitted side of a limit must start without any message, and the commitment
// held afterwards must be the one sent.
TEST_P(StartAccepted, Starts) {
  const Request request = GetParam().request(scenario);
  const BlockReply reply = start(request);
  // Fatal, as is the next check, because the lines below dereference the state.
  ASSERT_FALSE(reply.message.has_value()) << *reply.message;
  ASSERT_TRUE(lifecycle.state().has_value());
  // The reply is a fresh encoding of the commitment, not an echo of the payload: the padding of
  // largestPayload doesn't come back.
  EXPECT_EQ(reply.data, encodeCommitment(lifecycle.state()->commitment));
  EXPECT_EQ(lifecycle.state()->commitment, *decodeCommitment(request.payload));
}

INSTANTIATE_TEST_SUITE_P(
    Table, StartAccepted,
    testing::Values(AcceptCase{"largestPayload",
                               [](const auto& s) { return paddedTo(s.commitment(), 262'143); }},
                    AcceptCase{"tenHoursExactly",
                               [](const auto& s) {
                                 // Ten hours is inclusive: 36,000 seconds start, while 36,001 are
                                 // refused in the table above.
                                 return requestFor(s.commitment({"example.com"}, {}, 36'000));
                               }},
                    AcceptCase{"lowerCaseId",
                               [](const auto& s) {
                                 // Hex digits of either case are valid in an identifier.
                                 return requestFor(withId(s.commitment(),
                                                          "6f1c2a4e-9b1d-4c55-8e0a-3d2b1c4e5f60"));
                               }},
                    AcceptCase{
                        "twoWebsitesInOrder",
                        [](const auto& s) {
                          return requestFor(s.commitment({"example.com", "example.org"}, {}));
                        }},
                    AcceptCase{"internationalWebsiteInAsciiForm",
                               [](const auto& s) {
                                 // This is the ASCII form of the international name that the
                                 // refusal table sends in Unicode and sees refused.
                                 return requestFor(s.commitment({"xn--bcher-kva.de"}, {}));
                               }},
                    AcceptCase{"unresolvableWebsite",
                               [](const auto& s) {
                                 return requestFor(s.commitment({"nowhere.example"}, {}));
                               }}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- what each outcome after the first save leaves behind ----

struct Outcome {
  // Empty for a clean start. A partial block has both a message and data, so a message alone
  // doesn't mean that nothing is running.
  std::optional<std::string> message;
  bool data;  // the reply carries the commitment
  bool state;
  bool stateFile;
  bool hostsBlocked;
  std::optional<std::string> recoveryError;
  // Whether Notes received a signal. It is false for every failure below, even with applications
  // only, so applications are left alone until the start has succeeded.
  bool enforced;
};

struct OutcomeCase {
  const char* name;
  // True uses the default commitment, with websites and Notes; false blocks Notes alone.
  bool websites;
  std::function<void(TestPlatform&)> arrange;
  Outcome expected;
  friend void PrintTo(const OutcomeCase& c, std::ostream* out) { *out << c.name; }
};

class StartOutcome : public StartBlockTest, public testing::WithParamInterface<OutcomeCase> {};

TEST_P(StartOutcome, LeavesTheMachineAsPromised) {
  const OutcomeCase& c = GetParam();
  c.arrange(fake);
  const FocusCommitment commitment =
      c.websites ? scenario.commitment() : scenario.commitment({}, {BlockScenario::notes()});

  const BlockReply reply = start(commitment);

  const Outcome& expected = c.expected;
  EXPECT_EQ(reply.message, expected.message);
  EXPECT_EQ(reply.data, expected.data ? std::optional(encodeCommitment(commitment)) : std::nullopt);
  EXPECT_EQ(lifecycle.state().has_value(), expected.state);
  EXPECT_EQ(fake.fileExists(fake.stateFile()), expected.stateFile);
  EXPECT_EQ(scenario.hostsBlocked(), expected.hostsBlocked) << fake.hostsText();
  EXPECT_EQ(lifecycle.recoveryError(), expected.recoveryError);
  EXPECT_EQ(scenario.notesSignals() > 0, expected.enforced);
  if (expected.state) {
    EXPECT_EQ(lifecycle.state()->owner, kOwner);
    EXPECT_EQ(lifecycle.state()->boot, TestPlatform::kBoot);
  }
}

// The outcome test calls its arrangement without checking it, and an empty std::function would
// throw, so the cases without a fault pass this.
void noFault(TestPlatform&) {}
void pfctlFails(TestPlatform& fake, std::vector<std::string> arguments) {
  fake.tools->failRun(fake.paths.pfctl, std::move(arguments));
}

// The values follow the order of Outcome's fields: the pfctl message, then no data, state, file,
// hosts section, recovery error or signal.
const Outcome kRolledBack{kPfctlFailed, false, false, false, false, std::nullopt, false};

INSTANTIATE_TEST_SUITE_P(
    Table, StartOutcome,
    testing::Values(
        OutcomeCase{
            "started", true, noFault, {std::nullopt, true, true, true, true, std::nullopt, true}},
        OutcomeCase{"startedApplicationsOnly",
                    false,
                    noFault,
                    {std::nullopt, true, true, true, false, std::nullopt, true}},
        OutcomeCase{
            "firstSaveRefusedDirectory",
            true,
            [](TestPlatform& fake) {
              fake.makeDirectory(fake.paths.stateDirectory, 0755);
              fake.setFileMode(fake.paths.stateDirectory, 0755);
            },
            {"The blocker's state directory must be owned by root with private permissions.", false,
             false, false, false, std::nullopt, false}},
        OutcomeCase{
            "firstSaveWriteFailed",
            true,
            [](TestPlatform& fake) { fake.files->failOn(Op::replaceAtomically, fake.stateFile()); },
            {"injected failure", false, false, false, false, std::nullopt, false}},
        OutcomeCase{"firstSaveFailedAfterRename",
                    true,
                    [](TestPlatform& fake) {
                      fake.files->failOn(Op::replaceAtomicallyAfterRename, fake.stateFile());
                    },
                    {"injected failure", false, false, false, false, std::nullopt, false}},
        OutcomeCase{"hostsFailedRolledBack",
                    true,
                    [](TestPlatform& fake) { fake.files->failOn(Op::rename, fake.hostsFile()); },
                    {"Couldn't atomically update the hosts file.", false, false, false, false,
                     std::nullopt, false}},
        OutcomeCase{"filterFailedRolledBack", true,
                    [](TestPlatform& fake) { pfctlFails(fake, {"-E"}); }, kRolledBack},
        OutcomeCase{"secondSaveFailedRolledBack",
                    true,
                    [](TestPlatform& fake) {
                      fake.files->failOn(Op::replaceAtomically, fake.stateFile(),
                                         FaultyFileSystem::injectedError(), 1);
                    },
                    {"injected failure", false, false, false, false, std::nullopt, false}},
        OutcomeCase{"secondSaveFailedApplicationsOnly",
                    false,
                    [](TestPlatform& fake) {
                      fake.files->failOn(Op::replaceAtomicallyAfterRename, fake.stateFile(),
                                         FaultyFileSystem::injectedError(), 1);
                    },
                    {"injected failure", false, false, false, false, std::nullopt, false}},
        OutcomeCase{"partialFlushFailed",
                    true,
                    [](TestPlatform& fake) {
                      pfctlFails(fake, {"-E"});
                      pfctlFails(fake, {"-a", "com.apple/kolvex-tarnlock", "-F", "rules"});
                    },
                    {kPfctlFailed, true, true, true, false, kPartial, false}},
        OutcomeCase{"partialHostsCleanupFailed",
                    true,
                    [](TestPlatform& fake) {
                      pfctlFails(fake, {"-E"});
                      // The section is written once; putting the file back fails.
                      fake.files->failOn(Op::rename, fake.hostsFile(),
                                         FaultyFileSystem::injectedError(), 1);
                    },
                    {kPfctlFailed, true, true, true, true, kPartial, false}},
        OutcomeCase{"partialStateFileStays",
                    true,
                    [](TestPlatform& fake) {
                      pfctlFails(fake, {"-E"});
                      fake.files->failOn(Op::remove, fake.stateFile());
                    },
                    {kPfctlFailed, true, true, true, false, kPartial, false}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- single stories ----

TEST_F(StartBlockTest, StartedBlockIsStoredWithItsTokenAndRules) {
  ASSERT_EQ(start(scenario.commitment()).message, std::nullopt);
  const BlockState& state = *lifecycle.state();
  // The addresses are sorted as text, so "2606:..." comes before "93..." because "2" sorts before
  // "9".
  EXPECT_EQ(state.addresses, (std::vector<std::string>{"2606:2800:220:1::1", "93.184.216.34"}));
  EXPECT_EQ(state.token, "1000");
  // The file matches memory, token included, so it was written again after pfctl handed the token
  // out.
  EXPECT_EQ(scenario.storedState(), state);
  EXPECT_TRUE(fake.tools->ran(fake.paths.pfctl, {"-E"}));
}

TEST_F(StartBlockTest, BlockWithoutWebsitesLeavesTheNetworkAlone) {
  ASSERT_EQ(start(scenario.commitment({}, {BlockScenario::notes()})).message, std::nullopt);
  // Not a single tool may run, yet the record must still be stored so that a restart finds the
  // block.
  EXPECT_TRUE(fake.tools->runs().empty());
  EXPECT_EQ(lifecycle.state()->token, std::nullopt);
  EXPECT_EQ(scenario.storedState(), lifecycle.state());
}

TEST_F(StartBlockTest, StartReportedFailedIsNotBroughtBackByARestart) {
  fake.files->failOn(Op::replaceAtomicallyAfterRename, fake.stateFile());
  ASSERT_EQ(start(scenario.commitment()).message, "injected failure");
  // Healed so that the fault can't influence the recovery below; what that finds depends on the
  // file alone.
  fake.files->heal(Op::replaceAtomicallyAfterRename, fake.stateFile());

  // A second lifecycle on the same platform stands for a restarted helper: its memory is empty,
  // and the disk is as the failed start left it.
  BlockLifecycle restarted{fake.platform()};
  restarted.recoverBlock();

  EXPECT_EQ(restarted.state(), std::nullopt);
  EXPECT_FALSE(scenario.hostsBlocked());
  EXPECT_TRUE(fake.tools->runs().empty());
}

TEST_F(StartBlockTest, RollBackGivesBackTheTokenObtained) {
  // With the second save failing, the token exists in memory but not in the file, so the roll-back
  // has to take it from there.
  fake.files->failOn(Op::replaceAtomically, fake.stateFile(), FaultyFileSystem::injectedError(), 1);
  start(scenario.commitment());
  EXPECT_TRUE(fake.tools->ran(fake.paths.pfctl, {"-X", "1000"}));
  EXPECT_TRUE(
      fake.tools->ran(fake.paths.pfctl, {"-a", "com.apple/kolvex-tarnlock", "-F", "rules"}));
}

// A crash while connections are cut must find the token in the record, to give it back.
TEST_F(StartBlockTest, TokenIsStoredBeforeAnyConnectionIsCut) {
  std::vector<std::optional<std::string>> storedAtCut;
  for (const std::string address : {"2606:2800:220:1::1", "93.184.216.34"}) {
    // The handler runs in place of the pfctl call that cuts connections to this address, and reads
    // the stored record at that moment. It captures locals by reference, which is sound because
    // the start finishes within this test.
    fake.tools->on(fake.paths.pfctl, {"-k", "0.0.0.0/0", "-k", address}, [&](const auto&) {
      const auto stored = scenario.storedState();
      storedAtCut.push_back(stored ? stored->token : std::nullopt);
      return Result<platform::ToolExit>(platform::ToolExit{});
    });
  }
  ASSERT_EQ(start(scenario.commitment()).message, std::nullopt);
  // One entry per address, both with the token. An empty entry would mean that a connection was
  // cut before the second save.
  EXPECT_EQ(storedAtCut, (std::vector<std::optional<std::string>>{"1000", "1000"}));
}

TEST_F(StartBlockTest, FailedTokenSaveCutsNoConnection) {
  fake.files->failOn(Op::replaceAtomically, fake.stateFile(), FaultyFileSystem::injectedError(), 1);
  EXPECT_EQ(start(scenario.commitment()).message, "injected failure");
  // Other pfctl runs are expected here, such as enabling the filter and giving the token back, so
  // the loop rules out just those that begin with -k.
  for (const auto& arguments : fake.tools->argumentsOf(fake.paths.pfctl))
    EXPECT_NE(arguments.front(), "-k") << testing::PrintToString(arguments);
}

TEST_F(StartBlockTest, SecondStartIsRefusedWithTheRunningDeadlineWhoeverAsks) {
  ASSERT_EQ(start(scenario.commitment()).message, std::nullopt);  // until 08:06:40 UTC
  const std::string running = "Tarnlock is already running on this computer until 08:06.";
  EXPECT_EQ(start(scenario.commitment({"example.org"}, {})), (BlockReply{std::nullopt, running}));
  // Another user, no payload and a size far over the limit still get the same answer, as does text
  // that isn't JSON below. The check for a running block therefore comes before those on size and
  // content.
  EXPECT_EQ(start(Request{"", 1'000'000}, BlockScenario::kOtherUser),
            (BlockReply{std::nullopt, running}));
  EXPECT_EQ(start(requestFor("not json")), (BlockReply{std::nullopt, running}));
}

TEST_F(StartBlockTest, PartialBlockRefusesLaterStartsWithItsProblem) {
  pfctlFails(fake, {"-E"});
  fake.files->failOn(Op::remove, fake.stateFile());
  // The reply isn't checked here; the partialStateFileStays row covers the same two faults.
  start(scenario.commitment());
  // A partial block is held in the state like a running one, but the answer names the problem, not
  // the deadline.
  EXPECT_EQ(start(scenario.commitment({"example.org"}, {})), (BlockReply{std::nullopt, kPartial}));
}

TEST_F(StartBlockTest, StartAfterTheDeadlineEndsTheOldBlockFirst) {
  ASSERT_EQ(start(scenario.commitment({"example.com"}, {}, 60)).message, std::nullopt);
  // Moves the clock to the deadline without a maintenance tick, so the next start has to end the
  // old block by itself.
  fake.advance(60);
  const FocusCommitment next = scenario.commitment({"example.org"}, {});
  EXPECT_EQ(start(next), (BlockReply{encodeCommitment(next), std::nullopt}));
  EXPECT_EQ(lifecycle.state()->commitment, next);
  // The old token is given back and a new one, 1001, is obtained; reusing 1000 would tie the new
  // block to a released token.
  EXPECT_TRUE(fake.tools->ran(fake.paths.pfctl, {"-X", "1000"}));
  EXPECT_EQ(lifecycle.state()->token, "1001");
  EXPECT_EQ(fake.hostsText().find("example.com"), std::string::npos);
}

TEST_F(StartBlockTest, TimerIsMeasuredBeforeResolutionOnly) {
  // Ten hours exactly at the check; resolution then takes a while, which is fine.
  fake.resolver->onLookup([this](const std::string&) { fake.advance(30); });
  // The lookups use up a little of the 36,000 seconds, so the deadline is still far ahead when it
  // is checked again.
  EXPECT_EQ(start(scenario.commitment({"example.com"}, {}, 36'000)).message, std::nullopt);
}

}  // namespace
}  // namespace kolvex
