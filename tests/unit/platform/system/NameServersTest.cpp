#include "platform/system/linux/NameServers.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace kolvex::platform {
namespace {

struct ServersCase {
  const char* name;
  std::string configuration;
  std::optional<std::string> upstream;
  std::vector<std::string> expected;
  friend void PrintTo(const ServersCase& c, std::ostream* out) { *out << c.name; }
};

class NameServersToAsk : public testing::TestWithParam<ServersCase> {};

TEST_P(NameServersToAsk, AreTheConfiguredOnesWithTheStubReplacedByItsUpstream) {
  EXPECT_EQ(nameServersToAsk(GetParam().configuration, GetParam().upstream), GetParam().expected);
}

const std::string kResolvedStub =
    "# This is /run/systemd/resolve/stub-resolv.conf managed by man:systemd-resolved(8).\n"
    "nameserver 127.0.0.53\noptions edns0 trust-ad\nsearch .\n";

INSTANTIATE_TEST_SUITE_P(
    Table, NameServersToAsk,
    testing::Values(
        ServersCase{"InFileOrder",
                    "search example\nnameserver 192.0.2.1\nnameserver 2001:db8::53\n",
                    std::nullopt,
                    {"192.0.2.1", "2001:db8::53"}},
        ServersCase{"AtMostThree",
                    "nameserver 192.0.2.1\nnameserver 192.0.2.2\nnameserver 192.0.2.3\n"
                    "nameserver 192.0.2.4\n",
                    std::nullopt,
                    {"192.0.2.1", "192.0.2.2", "192.0.2.3"}},
        ServersCase{
            "SpacesTabsCommentsAndNoFinalLineFeed",
            "# nameserver 192.0.2.9\n; nameserver 192.0.2.8\n\t nameserver\t192.0.2.1 "
            "# home\nnameserver\nnameserver ;x\nnameservers 192.0.2.7\nnameserver 192.0.2.2",
            std::nullopt,
            {"192.0.2.1", "192.0.2.2"}},
        ServersCase{"NoneConfigured", "options rotate\n", std::nullopt, {}},
        ServersCase{"StubAskedThroughItsUpstream",
                    kResolvedStub,
                    "nameserver 192.0.2.1\nnameserver 192.0.2.2\n",
                    {"192.0.2.1", "192.0.2.2"}},
        ServersCase{"SecondStubAddressToo",
                    "nameserver 127.0.0.54\n",
                    "nameserver 192.0.2.1\n",
                    {"192.0.2.1"}},
        ServersCase{"StubWithoutUpstreamFileAsksOnlyTheOthers",
                    "nameserver 127.0.0.53\nnameserver 192.0.2.5\n",
                    std::nullopt,
                    {"192.0.2.5"}},
        ServersCase{"StubInTheUpstreamFileIsNeverAsked",
                    kResolvedStub,
                    "nameserver 127.0.0.53\nnameserver 192.0.2.1\n",
                    {"192.0.2.1"}},
        ServersCase{"OtherLoopbackServersAreNoStub",
                    "nameserver 127.0.0.1\n",
                    "nameserver 192.0.2.1\n",
                    {"127.0.0.1"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kolvex::platform
