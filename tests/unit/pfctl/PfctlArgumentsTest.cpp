#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "pfctl/PfctlCommand.hpp"

namespace kolvex::pf {
namespace {

// What a command holds, written the same way for every type so one table can compare them.
std::string describe(const PfctlCommand& command) {
  struct Describe {
    std::string operator()(const ShowFilterRules&) { return "show filter"; }
    std::string operator()(const ShowTranslationRules&) { return "show translation"; }
    std::string operator()(const LoadMainRuleSet& c) { return "load main " + c.path; }
    std::string operator()(const LoadAnchorRules& c) { return "load anchor " + c.anchor; }
    std::string operator()(const FlushAnchorRules& c) { return "flush anchor " + c.anchor; }
    std::string operator()(const ShowAnchorRules& c) { return "show anchor " + c.anchor; }
    std::string operator()(const ShowReferences&) { return "show references"; }
    std::string operator()(const AddEnableReference&) { return "enable"; }
    std::string operator()(const ReleaseEnableReference& c) {
      return "release " + std::to_string(c.token);
    }
    std::string operator()(const KillConnectionStates& c) { return "kill " + c.address; }
  };
  return std::visit(Describe{}, command);
}

struct ArgumentsCase {
  std::vector<std::string> arguments;
  std::string expected;  // empty: refused
  friend void PrintTo(const ArgumentsCase& c, std::ostream* out) {
    *out << "pfctl";
    // Quotes make an empty argument or one with a leading space visible in a failure message.
    for (const auto& argument : c.arguments) *out << " \"" << argument << '"';
  }
};

class PfctlArguments : public testing::TestWithParam<ArgumentsCase> {};

TEST_P(PfctlArguments, AcceptsExactlyTheListsTheServiceRuns) {
  const ArgumentsCase& c = GetParam();
  const Result<PfctlCommand> command = parsePfctlArguments(c.arguments);
  if (c.expected.empty()) {
    // The message is evaluated just when the assertion fails, which is when there is a command to
    // dereference.
    ASSERT_FALSE(command) << describe(*command);
    EXPECT_TRUE(command.error().message.starts_with("pfctl: ")) << command.error().message;
  } else {
    ASSERT_TRUE(command) << command.error().message;
    EXPECT_EQ(describe(*command), c.expected);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lists, PfctlArguments,
    testing::Values(
        ArgumentsCase{{"-sr"}, "show filter"}, ArgumentsCase{{"-sn"}, "show translation"},
        ArgumentsCase{{"-f", "/etc/pf.conf"}, "load main /etc/pf.conf"},
        ArgumentsCase{{"-a", "com.apple/kolvex-tarnlock", "-f", "-"},
                      "load anchor com.apple/kolvex-tarnlock"},
        ArgumentsCase{{"-a", "com.apple/kolvex-tarnlock", "-F", "rules"},
                      "flush anchor com.apple/kolvex-tarnlock"},
        ArgumentsCase{{"-a", "com.apple/kolvex-tarnlock", "-sr"},
                      "show anchor com.apple/kolvex-tarnlock"},
        ArgumentsCase{{"-s", "References"}, "show references"}, ArgumentsCase{{"-E"}, "enable"},
        ArgumentsCase{{"-X", "18446744073709551615"}, "release 18446744073709551615"},
        ArgumentsCase{{"-X", "0"}, "release 0"},
        ArgumentsCase{{"-k", "0.0.0.0/0", "-k", "203.0.113.10"}, "kill 203.0.113.10"},
        ArgumentsCase{{"-k", "0.0.0.0/0", "-k", "2001:DB8::0:10"}, "kill 2001:db8::10"},
        ArgumentsCase{{"-k", "::/0", "-k", "2001:db8::10"}, "kill 2001:db8::10"},
        // Everything else is refused.
        ArgumentsCase{{}, ""}, ArgumentsCase{{"-e"}, ""}, ArgumentsCase{{"-E", "-q"}, ""},
        ArgumentsCase{{"-sr", "-sn"}, ""}, ArgumentsCase{{"-s", "r"}, ""},
        ArgumentsCase{{"-f", "-"}, ""}, ArgumentsCase{{"-f", ""}, ""},
        ArgumentsCase{{"-X", "18446744073709551616"}, ""}, ArgumentsCase{{"-X", "+5"}, ""},
        ArgumentsCase{{"-X", "-0"}, ""}, ArgumentsCase{{"-X", " 5"}, ""},
        ArgumentsCase{{"-X", ""}, ""},
        ArgumentsCase{{"-a", "com.apple/kolvex-tarnlock", "-f", "/etc/pf.conf"}, ""},
        ArgumentsCase{{"-a", "com.apple/kolvex-tarnlock", "-F", "all"}, ""},
        ArgumentsCase{{"-a", "com.apple//x", "-f", "-"}, ""},
        ArgumentsCase{{"-a", "com.apple/*", "-F", "rules"}, ""},
        ArgumentsCase{{"-a", "com.apple/x y", "-F", "rules"}, ""},
        ArgumentsCase{{"-a", "", "-F", "rules"}, ""},
        ArgumentsCase{{"-a", "com.apple/*", "-sr"}, ""},
        ArgumentsCase{{"-a", "com.apple/kolvex-tarnlock", "-sn"}, ""},
        ArgumentsCase{{"-s", "references"}, ""}, ArgumentsCase{{"-s"}, ""},
        ArgumentsCase{{"-k", "0.0.0.0/0", "-k", "example.com"}, ""},
        ArgumentsCase{{"-k", "0.0.0.0/0", "-k", "203.0.113.10/32"}, ""},
        ArgumentsCase{{"-k", "0.0.0.0/0", "-k", "fe80::1%eth0"}, ""},
        ArgumentsCase{{"-k", "10.0.0.0/8", "-k", "203.0.113.10"}, ""},
        ArgumentsCase{{"-k", "0.0.0.0/0", "-K", "203.0.113.10"}, ""},
        ArgumentsCase{{"-k", "203.0.113.10"}, ""}));

}  // namespace
}  // namespace kolvex::pf
