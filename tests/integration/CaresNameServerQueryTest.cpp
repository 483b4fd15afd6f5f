#include "platform/system/linux/CaresNameServerQuery.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "support/LoopbackNameServer.hpp"
#include "support/TempDir.hpp"

namespace kolvex::platform {
namespace {

using namespace std::chrono_literals;
using test::LoopbackNameServer;
using HostAnswers = std::vector<std::vector<std::string>>;

// Name servers of the test's own on loopback addresses that no machine's resolver uses, all on
// one port (the query's), and the configuration files that name them.
class CaresNameServerQueryTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(answering.listening());
    answering.set("example.com", {"203.0.113.10", "203.0.113.11", "2001:db8::10"});
    answering.set("www.example.com", {"203.0.113.10"});
    // The hosts file would give 127.0.0.1 and ::1: only a name server gives this.
    answering.set("localhost", {"192.0.2.7"});
  }

  std::shared_ptr<NameServerQuery> query() const {
    return makeCaresNameServerQuery({.configuration = temp / "resolv.conf",
                                     .resolvedUpstream = temp / "upstream.conf",
                                     .port = answering.port()});
  }
  // A second server on the answering one's port, or a skip when that port is taken there.
  std::unique_ptr<LoopbackNameServer> serverBeside(const std::string& address, bool silent) {
    auto server = std::make_unique<LoopbackNameServer>(address, answering.port(), 0ms, silent);
    if (!server->listening()) return nullptr;
    return server;
  }

  test::TempDir temp;
  LoopbackNameServer answering{"127.53.0.2"};
};

TEST_F(CaresNameServerQueryTest, AsksTheConfiguredServerForEveryNameAtOnce) {
  test::writeFile(temp / "resolv.conf", "options timeout:5 attempts:5\nnameserver 127.53.0.2\n");
  EXPECT_EQ(
      query()->addressesOf({"example.com", "www.example.com", "missing.example", "localhost"}),
      (HostAnswers{
          {"203.0.113.10", "203.0.113.11", "2001:db8::10"}, {"203.0.113.10"}, {}, {"192.0.2.7"}}));
  EXPECT_EQ(answering.queries(), 8u);
}

TEST_F(CaresNameServerQueryTest, AServerThatNeverAnswersGivesNothingSoon) {
  auto silent = serverBeside("127.53.0.3", true);
  if (!silent) GTEST_SKIP() << "the port is taken on 127.53.0.3";
  // The configuration's own timeouts would wait 5 s five times: the query's short ones hold.
  test::writeFile(temp / "resolv.conf", "nameserver 127.53.0.3\noptions timeout:5 attempts:5\n");
  const auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(query()->addressesOf({"example.com", "www.example.com"}), (HostAnswers{{}, {}}));
  // Far below the system resolver's own 5 s and retries: the timeouts are the query's.
  EXPECT_LT(std::chrono::steady_clock::now() - began, 3s);
  EXPECT_GE(silent->queries(), 4u);

  // Behind it, the next server answers.
  test::writeFile(temp / "resolv.conf", "nameserver 127.53.0.3\nnameserver 127.53.0.2\n");
  EXPECT_EQ(query()->addressesOf({"www.example.com"}), (HostAnswers{{"203.0.113.10"}}));
}

TEST_F(CaresNameServerQueryTest, TheResolvedStubIsAskedThroughItsUpstreamServers) {
  // Where the stub would be: it answers from the hosts file, here with the blocked 0.0.0.0.
  auto stub = serverBeside("127.0.0.53", false);
  if (!stub) GTEST_SKIP() << "the port is taken on 127.0.0.53";
  stub->set("example.com", {"0.0.0.0"});
  test::writeFile(temp / "resolv.conf", "nameserver 127.0.0.53\noptions edns0 trust-ad\n");
  test::writeFile(temp / "upstream.conf", "nameserver 127.53.0.2\n");
  EXPECT_EQ(query()->addressesOf({"www.example.com"}), (HostAnswers{{"203.0.113.10"}}));

  std::filesystem::remove(temp / "upstream.conf");
  EXPECT_EQ(query()->addressesOf({"www.example.com"}), (HostAnswers{{}}));
  EXPECT_EQ(stub->queries(), 0u);
}

TEST_F(CaresNameServerQueryTest, WithoutAConfigurationNothingIsAsked) {
  EXPECT_EQ(query()->addressesOf({"example.com"}), (HostAnswers{{}}));
  test::writeFile(temp / "resolv.conf", "search example\n");
  EXPECT_EQ(query()->addressesOf({"example.com"}), (HostAnswers{{}}));
  EXPECT_EQ(answering.queries(), 0u);
}

}  // namespace
}  // namespace kolvex::platform
