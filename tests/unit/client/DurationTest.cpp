#include "client/Duration.hpp"

#include <gtest/gtest.h>

#include "client/TimeTexts.hpp"

namespace kolvex::client {
namespace {

TEST(DurationTest, ReadsDurationsAsTheCommandLineWritesThem) {
  struct Case {
    const char* text;
    std::optional<double> seconds;
  };
  const std::vector<Case> cases{
      {"45m", 2700},
      {"2h", 7200},
      {"1h30m", 5400},
      {"90s", 90},
      {"90", 5400},
      {"10h", 36000},
      {"11h", 39600},
      {"0m", 0},
      {"0", 0},
      {"", std::nullopt},
      {"1h30", std::nullopt},
      {"2d", std::nullopt},
      {"h", std::nullopt},
      {"-5m", std::nullopt},
      {" 5m", std::nullopt},
      {"1000001s", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseDuration(c.text), c.seconds) << c.text;
}

TEST(DurationTest, ReadsDurationsAsPeopleWriteThem) {
  struct Case {
    const char* text;
    std::optional<double> seconds;
  };
  const std::vector<Case> cases{
      // Words, spaces, and the clock form.
      {"2 hours", 7200},
      {"1 hour", 3600},
      {"90 min", 5400},
      {"90 mins", 5400},
      {"45 minutes", 2700},
      {"1 h 30 min", 5400},
      {"1 hr 30 mins", 5400},
      {"1 hour 30 minutes", 5400},
      {"1h 30m", 5400},
      {"1 h30 min", 5400},
      {"30 sec", 30},
      {"2 Hours", 7200},
      {"90 MIN", 5400},
      {"2hours", 7200},
      {"1\t30m", std::nullopt},
      {"1:30", 5400},
      {"0:45", 2700},
      {"10:00", 36000},
      {"12:00", 43200},
      // Zero is a length, too short for a block: the caller says so.
      {"0:00", 0},
      {"0 hours", 0},
      // Refused: no unit after a unit, unknown words, malformed clocks, spaces around.
      {"1 h 30", std::nullopt},
      {"1 30", std::nullopt},
      {"2 days", std::nullopt},
      {"2 hourss", std::nullopt},
      {"two hours", std::nullopt},
      {"hours", std::nullopt},
      {"1:3", std::nullopt},
      {"1:300", std::nullopt},
      {"1:60", std::nullopt},
      {":30", std::nullopt},
      {"1:", std::nullopt},
      {"1:30:00", std::nullopt},
      {"1:30 h", std::nullopt},
      {"90 min ", std::nullopt},
      {"1,5 h", std::nullopt},
      {"1.5 h", std::nullopt},
      {"1000001 min", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseDuration(c.text), c.seconds) << c.text;
}

TEST(DurationTest, TimeLeftInWords) {
  struct Case {
    double seconds;
    const char* text;
  };
  const std::vector<Case> cases{
      {0, "no time left"},    {-5, "no time left"},      {0.5, "no time left"},
      {1, "1 second left"},   {30.2, "31 seconds left"}, {60, "1 minute left"},
      {61, "2 minutes left"}, {3600, "1 hour left"},     {3900, "1 hour 5 minutes left"},
      {7199, "2 hours left"}, {36000, "10 hours left"},
  };
  for (const auto& c : cases) EXPECT_EQ(timeLeftText(c.seconds), c.text) << c.seconds;
}

}  // namespace
}  // namespace kolvex::client
