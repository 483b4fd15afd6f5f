#include "client/TimeTexts.hpp"

#include <unicode/datefmt.h>
#include <unicode/smpdtfmt.h>

#include <cmath>
#include <memory>
#include <string_view>

#include "common/Time.hpp"

namespace kolvex::client {
namespace {

constexpr double kMillisecondsPerSecond = 1000.0;

UDate icuDate(double referenceSeconds) {
  // UDate counts milliseconds from the Unix epoch, hence the shift first and the scaling after.
  return (referenceSeconds + kReferenceDateUnixSeconds) * kMillisecondsPerSecond;
}

std::string format(const icu::DateFormat* formatter, double referenceSeconds) {
  // ICU's factory functions return null when they can't build a formatter; the text is then empty.
  if (formatter == nullptr) return {};
  icu::UnicodeString text;
  formatter->format(icuDate(referenceSeconds), text);
  std::string out;
  text.toUTF8String(out);
  return out;
}

// The day of a moment in the local calendar, to tell today from other days.
std::string localDay(double referenceSeconds) {
  UErrorCode status = U_ZERO_ERROR;
  icu::SimpleDateFormat day(icu::UnicodeString("yyyy-MM-dd"), status);
  return U_SUCCESS(status) ? format(&day, referenceSeconds) : std::string();
}

std::string plural(long count, const char* unit) {
  return std::to_string(count) + " " + unit + (count == 1 ? "" : "s");
}

}  // namespace

std::string localTimeText(double referenceSeconds, double now) {
  const std::unique_ptr<icu::DateFormat> time(
      icu::DateFormat::createTimeInstance(icu::DateFormat::kShort));
  // Comparing calendar days, not elapsed time, makes 00:10 seen from 23:50 the evening before show
  // its date.
  if (localDay(referenceSeconds) == localDay(now)) return format(time.get(), referenceSeconds);
  const std::unique_ptr<icu::DateFormat> dayAndTime(
      icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium, icu::DateFormat::kShort));
  return format(dayAndTime.get(), referenceSeconds);
}

std::string timeLeftText(double seconds) {
  if (seconds < 1) return "no time left";
  if (seconds < 60) return plural(static_cast<long>(std::ceil(seconds)), "second") + " left";
  // Rounding up comes before the split into hours, so 3541 seconds become 60 minutes and read "1
  // hour left", never "60 minutes left".
  const long minutes = static_cast<long>(std::ceil(seconds / 60));
  const long hours = minutes / 60;
  if (hours == 0) return plural(minutes, "minute") + " left";
  if (minutes % 60 == 0) return plural(hours, "hour") + " left";
  return plural(hours, "hour") + " " + plural(minutes % 60, "minute") + " left";
}

std::string lengthText(double seconds) {
  std::string text = timeLeftText(seconds);
  constexpr std::string_view kLeft = " left";
  if (text.ends_with(kLeft)) text.resize(text.size() - kLeft.size());
  return text;
}

}  // namespace kolvex::client
