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
      {"45m", 2700},          {"2h", 7200},
      {"1h30m", 5400},        {"90s", 90},
      {"90", 5400},           {"10h", 36000},
      {"11h", 39600},         {"0m", std::nullopt},
      {"0", std::nullopt},    {"", std::nullopt},
      {"1h30", std::nullopt}, {"2d", std::nullopt},
      {"h", std::nullopt},    {"-5m", std::nullopt},
      {" 5m", std::nullopt},  {"1000001s", std::nullopt},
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
