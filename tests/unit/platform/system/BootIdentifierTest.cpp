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

TEST_P(LinuxBootIdentifier, TakesTheFirstSixtyBitsOfTheBootId) {
  test::TempDir temp;
  test::writeFile(temp / "boot_id", GetParam().content);
  EXPECT_EQ(linuxBootIdentifier(temp / "boot_id"), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LinuxBootIdentifier,
    testing::Values(BootCase{"asTheKernelWritesIt", "f6de6520-fa38-4ae8-9fd8-8b4664788ab4\n",
                             0x0f6de6520fa384aeLL},
                    BootCase{"topBitsSetStaysPositive", "ffffffff-ffff-ffff-ffff-ffffffffffff\n",
                             0x0fffffffffffffffLL},
                    BootCase{"upperCase", "F6DE6520-FA38-4AE8-9FD8-8B4664788AB4",
                             0x0f6de6520fa384aeLL},
                    BootCase{"tooShort", "f6de6520-fa38\n", 0},
                    BootCase{"notHex", "f6de6520-fa38-4ag8-9fd8\n", 0},
                    BootCase{"signInside", "f6de6520-fa38-+ae8-9fd8-8b4664788ab4\n", 0},
                    BootCase{"empty", "", 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LinuxBootIdentifierFile, UnreadableIsZeroAndTheRealOneComesFromTheBootId) {
  EXPECT_EQ(linuxBootIdentifier("/nonexistent/kolvex/boot_id"), 0);
  const std::string bootId = test::readFile("/proc/sys/kernel/random/boot_id");
  std::string digits;
  for (const char c : bootId) {
    if (c != '-' && digits.size() < 15) digits.push_back(c);
  }
  const std::int64_t boot = linuxBootIdentifier();
  EXPECT_EQ(boot, std::stoll(digits, nullptr, 16));
  EXPECT_EQ(linuxBootIdentifier(), boot);
}

}  // namespace
}  // namespace kolvex::platform
