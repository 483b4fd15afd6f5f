#include "client/ServiceClient.hpp"

#include <gtest/gtest.h>

#include "client/ServiceRequests.hpp"
#include "support/ScriptedService.hpp"
#include "support/TempDir.hpp"

namespace kolvex::client {
namespace {

using test::ScriptedService;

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
