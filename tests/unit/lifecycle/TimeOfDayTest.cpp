/*
 * Checks that shortTimeOfDay formats one fixed moment by ICU's current default locale and time
 * zone. Each row sets both defaults before the call, and TearDown puts back a common pair
 * afterwards.
 */
#include "lifecycle/TimeOfDay.hpp"

#include <gtest/gtest.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>

#include <ostream>
#include <string>

namespace kolvex {
namespace {

struct TimeCase {
  const char* name;
  const char* locale;
  const char* zone;
  std::string expected;
  friend void PrintTo(const TimeCase& c, std::ostream* out) { *out << c.name; }
};

class ShortTimeOfDay : public testing::TestWithParam<TimeCase> {
 protected:
  // ICU's defaults belong to the whole process, so without this a row's locale and zone would leak
  // into later tests.
  void TearDown() override {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale("en_GB"), status);
    icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("UTC"));
  }
};

// 760000000 seconds after 2001-01-01 is 2025-01-31 07:06:40 UTC.
TEST_P(ShortTimeOfDay, FollowsTheCurrentLocaleAndZoneWithoutADate) {
  const TimeCase& c = GetParam();
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale::setDefault(icu::Locale(c.locale), status);
  ASSERT_TRUE(U_SUCCESS(status));
  // adoptDefault takes ownership of the new zone, so it must not be deleted here.
  icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone(c.zone));
  EXPECT_EQ(shortTimeOfDay(760000000.0), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ShortTimeOfDay,
    testing::Values(TimeCase{"britishUtc", "en_GB", "UTC", "07:06"},
                    TimeCase{"americanUtc", "en_US", "UTC", "7:06\u202FAM"},
                    TimeCase{"americanNewYork", "en_US", "America/New_York", "2:06\u202FAM"},
                    TimeCase{"germanBerlin", "de_DE", "Europe/Berlin", "08:06"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kolvex
