/*
 * Feeds the Linux resolver hosts that are already numeric and compares the whole returned list, so
 * an extra, missing or differently spelled address fails. The texts must come back in canonical
 * form: 2001:db8:0:0:0:0:0:1 becomes 2001:db8::1.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "platform/linux/LinuxFactories.hpp"

namespace kolvex::platform {
namespace {

// Numeric hosts resolve without any name server, so these run offline.
struct ResolveCase {
  const char* name;
  std::string host;
  std::vector<std::string> expected;
  // gtest finds this function by argument-dependent lookup and prints the case name instead of the
  // object's bytes.
  friend void PrintTo(const ResolveCase& c, std::ostream* out) { *out << c.name; }
};

class LinuxResolver : public testing::TestWithParam<ResolveCase> {};

TEST_P(LinuxResolver, GivesOneNumericTextPerAddress) {
  EXPECT_EQ(makeLinuxResolver()->numericAddresses(GetParam().host), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LinuxResolver,
    testing::Values(ResolveCase{"Ipv4", "192.0.2.1", {"192.0.2.1"}},
                    ResolveCase{
                        "Ipv6UpperCaseComesBackLowerCase", "2001:DB8::A:1", {"2001:db8::a:1"}},
                    ResolveCase{"Ipv6Shortened", "2001:db8:0:0:0:0:0:1", {"2001:db8::1"}},
                    ResolveCase{"ZoneKept", "fe80::1%lo", {"fe80::1%lo"}},
                    ResolveCase{"MappedIpv4", "::ffff:192.0.2.1", {"::ffff:192.0.2.1"}},
                    ResolveCase{"EmptyFails", "", {}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kolvex::platform
