#pragma once

#include <gtest/gtest.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>

#include "support/BlockScenario.hpp"
#include "support/TestPlatform.hpp"

namespace kolvex::test {

// A test that drives whole block procedures on a TestPlatform. The replies' dates are written
// in British English and UTC, whatever the machine's own settings. On the real file system the
// state store needs root; in memory it does not.
class BlockScenarioTest : public ::testing::Test {
 protected:
  explicit BlockScenarioTest(TestPlatform::Files where = TestPlatform::Files::disk) : fake(where) {}

  static void SetUpTestSuite() {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale("en_GB"), status);
    icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("UTC"));
  }
  void SetUp() override {
    if (!fake.memory && !BlockScenario::runningAsRoot()) {
      GTEST_SKIP() << "the state store needs root";
    }
  }

  TestPlatform fake;
  BlockScenario scenario{fake};
};

}  // namespace kolvex::test
