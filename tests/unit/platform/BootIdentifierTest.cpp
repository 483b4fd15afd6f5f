#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "platform/linux/LinuxFactories.hpp"
#include "support/TempDir.hpp"

namespace kolvex::platform {
namespace {

struct BootCase {
  const char* name;
  std::string content;
  std::int64_t expected;
  friend void PrintTo(const BootCase& c, std::ostream* out) { *out << c.name; }
};

class LinuxBootIdentifier : public testing::TestWithParam<BootCase> {};

TEST_P(LinuxBootIdentifier, ReadsTheBootTimeLine) {
  test::TempDir temp;
  test::writeFile(temp / "stat", GetParam().content);
  EXPECT_EQ(linuxBootIdentifier(temp / "stat"), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LinuxBootIdentifier,
    testing::Values(BootCase{"amongOtherLines",
                             "cpu  1 2 3\nintr 5 6\nbtime 1700000123\nprocesses 9\n", 1700000123},
                    BootCase{"lastLineWithoutBreak", "ctxt 4\nbtime 42", 42},
                    BootCase{"missing", "cpu  1 2 3\nprocesses 9\n", 0},
                    BootCase{"notANumber", "btime soon\n", 0},
                    BootCase{"prefixOnly", "btimes 77\n", 0}, BootCase{"empty", "", 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LinuxBootIdentifierFile, UnreadableIsZeroAndTheRealOneIsSet) {
  EXPECT_EQ(linuxBootIdentifier("/nonexistent/kolvex/stat"), 0);
  const std::int64_t boot = linuxBootIdentifier();
  EXPECT_GT(boot, 0);
  EXPECT_EQ(linuxBootIdentifier(), boot);
}

}  // namespace
}  // namespace kolvex::platform
