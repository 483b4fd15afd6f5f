#include "client/ServiceClient.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "client/ServiceRequests.hpp"
#include "support/ScriptedService.hpp"
#include "support/TempDir.hpp"

namespace kolvex::client {
namespace {

using namespace std::chrono_literals;
using test::ScriptedService;

// What one request of `selector` came back with: a number, data, or a failure and its message.
struct Answer {
  std::string text;
  std::optional<ClientFailure> failure;
};

Answer ask(ServiceClient& client, wire::Selector selector) {
  const auto answer = [](const auto& reply, auto text) {
    return reply ? Answer{text(*reply), std::nullopt}
                 : Answer{reply.error().message, failureOf(reply.error())};
  };
  const auto data = [](const wire::PairReply& reply) { return reply.data.value_or(""); };
  const auto number = [](std::int64_t value) { return std::to_string(value); };
  switch (selector) {
    case wire::Selector::startBlock:
      return answer(client.startBlock("{}"), data);
    case wire::Selector::extendBlock:
      return answer(client.extendBlock("{}"), data);
    case wire::Selector::blockStatus:
      return answer(client.blockStatus(), data);
    case wire::Selector::blockerVersion:
      return answer(client.blockerVersion(), number);
    case wire::Selector::execDenial:
      return answer(client.execDenial(), number);
    case wire::Selector::listPlans:
      return answer(client.listPlans(), data);
    case wire::Selector::savePlan:
      return answer(client.savePlan("{}"), data);
    case wire::Selector::removePlan:
      return answer(client.removePlan("id"), data);
  }
  return {};
}

TEST(ServiceClientTest, NumberRequestsSendTheirOwnSelector) {
  for (const auto selector : {wire::Selector::blockerVersion, wire::Selector::execDenial}) {
    test::TempDir directory;
    ScriptedService service(directory / "socket", [](const wire::Request& request) {
      return wire::encodeVersionReply(request.id, 10 + static_cast<int>(request.selector));
    });
    auto client = ServiceClient::connect(directory / "socket");
    ASSERT_TRUE(client) << client.error().message;
    EXPECT_EQ(ask(*client, selector).text, std::to_string(10 + static_cast<int>(selector)));
    EXPECT_EQ(service.selectors(), std::vector{selector});
  }
}

// A service that takes the request and never answers: each request gives up after its own
// limit, saying so, and a start adds that it may have gone through.
TEST(ServiceClientTest, ARequestGivesUpAfterItsLimit) {
  struct Case {
    wire::Selector selector;
    std::string within;
  };
  // The start's limit is the longer one here, and each message names the limit it waited.
  const AnswerLimits limits{.quick = 150ms, .start = 1200ms};
  const std::vector<Case> cases{
      {wire::Selector::blockStatus, "within 1 second."},
      {wire::Selector::blockerVersion, "within 1 second."},
      {wire::Selector::execDenial, "within 1 second."},
      {wire::Selector::startBlock, "within 2 seconds."},
      {wire::Selector::extendBlock, "within 2 seconds."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.selector));
    test::TempDir directory;
    ScriptedService service(directory / "socket", ScriptedService::silence());
    auto client = ServiceClient::connect(directory / "socket", limits);
    ASSERT_TRUE(client) << client.error().message;
    const auto [message, failure] = ask(*client, c.selector);
    EXPECT_EQ(failure, ClientFailure::timedOut);
    EXPECT_NE(message.find("The blocker service did not answer " + c.within), std::string::npos)
        << message;
    EXPECT_NE(message.find("systemctl status kolvex-blocker"), std::string::npos) << message;
    EXPECT_EQ(message.find("may still have started") != std::string::npos,
              c.selector == wire::Selector::startBlock)
        << message;
    EXPECT_EQ(message.find("may still have grown") != std::string::npos,
              c.selector == wire::Selector::extendBlock)
        << message;
    // The late answer is never read as the answer to a later request.
    EXPECT_EQ(ask(*client, wire::Selector::blockStatus).failure, ClientFailure::closed);
  }
}

// A service that stopped accepting leaves connections in its backlog until it is full; a
// connect then waits, and only as long as a quick request would.
TEST(ServiceClientTest, AConnectToAFullBacklogGivesUp) {
  test::TempDir directory;
  const auto path = directory / "socket";
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 0), 0);
  std::vector<ServiceClient> queued;
  std::optional<Error> refused;
  for (int attempt = 0; attempt < 8 && !refused; ++attempt) {
    auto client = ServiceClient::connect(path, {.quick = 100ms});
    if (client)
      queued.push_back(std::move(*client));
    else
      refused = client.error();
  }
  ::close(listener);
  ASSERT_TRUE(refused) << "the backlog never filled";
  EXPECT_EQ(failureOf(*refused), ClientFailure::timedOut) << refused->message;
  EXPECT_NE(refused->message.find("did not answer within 1 second"), std::string::npos);
}

TEST(ServiceClientTest, StartSendsTheCommitmentAndReadsTheReply) {
  test::TempDir directory;
  std::string received;
  ScriptedService service(directory / "socket", [&received](const wire::Request& request) {
    received = request.payload.bytes;
    return ScriptedService::pairReply(request, {.data = "{\"id\":1}", .message = std::nullopt});
  });
  auto client = ServiceClient::connect(directory / "socket");
  ASSERT_TRUE(client) << client.error().message;
  const auto reply = client->startBlock("{\"commitment\":true}");
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(reply->data, "{\"id\":1}");
  EXPECT_FALSE(reply->message);
  EXPECT_EQ(received, "{\"commitment\":true}");
  EXPECT_EQ(service.selectors(), std::vector{wire::Selector::startBlock});
}

// Each way a request can go without an answer has its own code, and the sentence the command
// line has always printed.
TEST(ServiceClientTest, FailuresAreToldApart) {
  struct Case {
    const char* what;
    ScriptedService::Answer answer;
    ClientFailure failure;
    std::string sentence;  // a part of the message
  };
  const std::vector<Case> cases{
      {"busy notice", [](const wire::Request&) { return wire::encodeBusyNotice(); },
       ClientFailure::busy, "The blocker service is busy: too many connections of this user"},
      {"closed without an answer", [](const wire::Request&) { return std::string(); },
       ClientFailure::closed, "closed the connection without answering"},
      {"half an answer",
       [](const wire::Request& request) {
         return ScriptedService::pairReply(request, {.data = "x", .message = "y"}).substr(0, 9);
       },
       ClientFailure::closed, "closed the connection without answering"},
      {"answer to another request",
       [](const wire::Request& request) {
         wire::Request other = request;
         other.id += 7;
         return ScriptedService::pairReply(other, {.data = std::nullopt, .message = "m"});
       },
       ClientFailure::protocol, "The blocker service answered another request."},
      {"body that does not read",
       [](const wire::Request& request) {
         std::string frame = wire::encodeVersionReply(request.id, 2);
         return frame;
       },
       ClientFailure::protocol, ""},
      {"reply too large", [](const wire::Request&) { return std::string("\x7f\xff\xff\xff", 4); },
       ClientFailure::protocol, "a reply too large to read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir directory;
    ScriptedService service(directory / "socket", c.answer);
    auto client = ServiceClient::connect(directory / "socket");
    ASSERT_TRUE(client) << client.error().message;
    const auto reply = client->blockStatus();
    ASSERT_FALSE(reply);
    EXPECT_EQ(failureOf(reply.error()), c.failure) << reply.error().message;
    EXPECT_NE(reply.error().message.find(c.sentence), std::string::npos) << reply.error().message;
  }
}

TEST(ServiceClientTest, NothingListeningIsUnreachable) {
  test::TempDir directory;
  const auto client = ServiceClient::connect(directory / "socket");
  ASSERT_FALSE(client);
  EXPECT_EQ(failureOf(client.error()), ClientFailure::unreachable);
  // The hint names where to read the cause and how to clear a failed unit, not an enable step
  // that the package has done already.
  for (const char* sentence :
       {"systemctl status kolvex-blocker", "systemctl reset-failed kolvex-blocker"}) {
    EXPECT_NE(client.error().message.find(sentence), std::string::npos) << client.error().message;
  }
}

TEST(ServiceClientTest, OnlyRequestFailuresHaveAFailureCode) {
  EXPECT_EQ(failureOf(clientError(ClientFailure::busy, "b")), ClientFailure::busy);
  EXPECT_FALSE(failureOf(Error{"Client", 0, "the client's own refusal"}));
  EXPECT_FALSE(failureOf(Error{"POSIX", 2, "No such file or directory"}));
  EXPECT_FALSE(failureOf(Error{"Client", 99, "unknown"}));
}

}  // namespace
}  // namespace kolvex::client
