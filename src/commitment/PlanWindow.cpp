#include "commitment/PlanWindow.hpp"

#include <unicode/gregocal.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <memory>

#include "common/Time.hpp"

namespace kolvex {
namespace {

constexpr int kDaysAhead = 8;  // today and a week on: every chosen day comes up once

UDate icuDate(double referenceSeconds) {
  return (referenceSeconds + kReferenceDateUnixSeconds) * 1000.0;
}

double referenceFromIcu(UDate date) {
  return date / 1000.0 - kReferenceDateUnixSeconds;
}

std::unique_ptr<icu::TimeZone> zoneNamed(const std::string& name) {
  if (!isKnownTimeZone(name)) return nullptr;
  return std::unique_ptr<icu::TimeZone>(
      icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(name)));
}

// ICU counts Sunday as 1; a plan's bits begin with Monday.
std::uint8_t bitOfIcuDay(int icuDay) {
  return dayBit(static_cast<Weekday>((icuDay + 5) % 7));
}

}  // namespace

std::optional<PlanWindow> currentOrNextWindow(const FocusPlan& plan, double now) {
  if ((plan.days & kAllDays) == 0) return std::nullopt;
  auto zone = zoneNamed(plan.timeZone);
  if (!zone) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  icu::GregorianCalendar calendar(zone.release(), status);
  if (U_FAILURE(status)) return std::nullopt;
  calendar.setSkippedWallTimeOption(UCAL_WALLTIME_NEXT_VALID);
  calendar.setRepeatedWallTimeOption(UCAL_WALLTIME_FIRST);
  calendar.setTime(icuDate(now), status);
  const int year = calendar.get(UCAL_EXTENDED_YEAR, status);
  const int month = calendar.get(UCAL_MONTH, status);
  const int date = calendar.get(UCAL_DATE, status);
  if (U_FAILURE(status)) return std::nullopt;
  // From yesterday: a window that began before midnight may still run.
  for (int offset = -1; offset < kDaysAhead; ++offset) {
    calendar.clear();
    calendar.set(UCAL_EXTENDED_YEAR, year);
    calendar.set(UCAL_MONTH, month);
    calendar.set(UCAL_DATE, date + offset);
    calendar.set(UCAL_HOUR_OF_DAY, plan.startMinute / 60);
    calendar.set(UCAL_MINUTE, plan.startMinute % 60);
    const UDate start = calendar.getTime(status);
    const int day = calendar.get(UCAL_DAY_OF_WEEK, status);
    if (U_FAILURE(status)) return std::nullopt;
    if ((plan.days & bitOfIcuDay(day)) == 0) continue;
    const PlanWindow window{referenceFromIcu(start),
                            referenceFromIcu(start) + plan.lengthMinutes * 60.0};
    if (window.end > now) return window;
  }
  return std::nullopt;
}

std::string zonedText(double instant, const std::string& timeZone, const char* pattern) {
  auto zone = zoneNamed(timeZone);
  if (!zone) return {};
  UErrorCode status = U_ZERO_ERROR;
  // English day names whatever the service's locale: the text is for logs and an admin.
  icu::SimpleDateFormat format(icu::UnicodeString(pattern), icu::Locale::getUS(), status);
  if (U_FAILURE(status)) return {};
  format.adoptTimeZone(zone.release());
  icu::UnicodeString text;
  format.format(icuDate(instant), text);
  std::string out;
  text.toUTF8String(out);
  return out;
}

}  // namespace kolvex
