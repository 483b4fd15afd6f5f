#include "platform/system/linux/DescriptorBytes.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstddef>
#include <string>

#include "platform/system/Descriptor.hpp"
#include "support/TempDir.hpp"

namespace kolvex {
namespace {

using platform::Descriptor;
using platform::readBounded;

TEST(BoundedReadTest, ReadsFromTheStartUpToTheLimitInAnyStep) {
  test::TempDir dir;
  const std::string content = "0123456789abcdefghij";
  test::writeFile(dir / "file", content);
  struct Case {
    const char* name;
    std::size_t limit;
    std::size_t step;
    std::string expected;
  };
  const Case cases[] = {
      {"a file below the limit in one step", 64, 64, content},
      {"a file below the limit in small steps", 64, 3, content},
      {"a file exactly at the limit", content.size(), 7, content},
      {"a longer file cut at the limit", 10, 64, "0123456789"},
      {"a longer file cut at the limit in small steps", 10, 4, "0123456789"},
      {"no bytes wanted", 0, 8, ""},
      {"a step of nothing still reads", 5, 0, "01234"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Descriptor file(::open((dir / "file").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(file.valid());
    // Whatever was read through the descriptor before, the bytes start at the file's start.
    ASSERT_EQ(::lseek(file.get(), 5, SEEK_SET), 5);
    EXPECT_EQ(readBounded(file.get(), c.limit, c.step), c.expected);
  }
}

TEST(BoundedReadTest, AFailedReadIsNothing) {
  test::TempDir dir;
  const Descriptor folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(folder.valid());
  EXPECT_EQ(readBounded(folder.get(), 64, 64), std::nullopt);
}

}  // namespace
}  // namespace kolvex
