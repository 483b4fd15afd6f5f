#include "commitment/FocusCommitment.hpp"

#include <gtest/gtest.h>

namespace kolvex {
namespace {

TEST(FocusCommitmentJson, MissingApplicationsReadAsEmptyAndWrittenAsEmptyArray) {
  auto commitment = decodeCommitment(R"({"id":"x","domains":["a.com"],"until":1.5})");
  ASSERT_TRUE(commitment) << commitment.error().message;
  EXPECT_TRUE(commitment->applications.empty());
  EXPECT_EQ(encodeCommitment(*commitment),
            R"({"applications":[],"domains":["a.com"],"id":"x","until":1.5})");
}

}  // namespace
}  // namespace kolvex
