/*
 * Checks the two ways of building an Error, from a message and from an errno value, and that fail
 * carries one through a Result unchanged.
 */
#include "common/Error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace kolvex {
namespace {

TEST(BlockerError, DescriptionIsExactlyTheMessageInTheServiceDomain) {
  const std::string message = "The website \u201Cexample.com\u201D isn\u2019t valid.";
  const Error error = blockerError(message);
  EXPECT_EQ(error.domain, "KolvexTarnlock");
  EXPECT_EQ(error.code, 1);
  EXPECT_EQ(error.message, message);
}

TEST(PosixError, KeepsTheErrnoAndThePlatformDescription) {
  struct Case {
    Error error;
    int code;
    std::string message;
  };
  // The expected texts come from strerror at run time, since its wording differs between
  // platforms. With a context the text is "context: description", without one there is no colon.
  const std::vector<Case> cases = {
      {posixError(ENOENT), ENOENT, std::strerror(ENOENT)},
      {posixError(EACCES, "open /etc/hosts"), EACCES,
       std::string("open /etc/hosts: ") + std::strerror(EACCES)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.domain, "POSIX");
    EXPECT_EQ(c.error.code, c.code);
    EXPECT_EQ(c.error.message, c.message);
  }
}

TEST(Fail, ReturnsTheErrorThroughAResult) {
  const auto failing = []() -> Result<int> { return fail(blockerError("No.")); };
  const Result<int> result = failing();
  ASSERT_FALSE(result.has_value());
  // Compares whole errors, so a changed domain or code fails as well as a changed message.
  EXPECT_EQ(result.error(), blockerError("No."));
}

}  // namespace
}  // namespace kolvex
