#pragma once

#include <gtest/gtest.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>

#include "support/BlockScenario.hpp"
#include "support/TestPlatform.hpp"

namespace kolvex::test {

// A test that drives whole block procedures on a TestPlatform. The replies' dates are written
// in British English and UTC, whatever the machine's own settings; the state store needs root.
class BlockScenarioTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale("en_GB"), status);
    icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("UTC"));
  }
  void SetUp() override {
    if (!BlockScenario::runningAsRoot()) GTEST_SKIP() << "the state store needs root";
  }

  TestPlatform fake;
  BlockScenario scenario{fake};
};

}  // namespace kolvex::test
