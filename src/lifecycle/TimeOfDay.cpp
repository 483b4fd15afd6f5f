#include "lifecycle/TimeOfDay.hpp"

#include <unicode/datefmt.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <memory>

#include "common/Time.hpp"

namespace kolvex {
namespace {

UDate icuDate(double referenceSeconds) {
  return (referenceSeconds + kReferenceDateUnixSeconds) * 1000.0;
}

std::string utf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

// A fixed pattern: the root locale keeps the digits ASCII whatever the default locale is.
std::string withPattern(double referenceSeconds, const char* pattern, const icu::TimeZone* zone) {
  UErrorCode status = U_ZERO_ERROR;
  icu::SimpleDateFormat format(icu::UnicodeString(pattern), icu::Locale::getRoot(), status);
  if (U_FAILURE(status)) return {};
  if (zone) format.setTimeZone(*zone);
  icu::UnicodeString text;
  format.format(icuDate(referenceSeconds), text);
  return utf8(text);
}

}  // namespace

std::string clockTimeOfDay(double referenceSeconds) {
  return withPattern(referenceSeconds, "HH:mm", nullptr);
}

std::string utcTimestamp(double referenceSeconds) {
  return withPattern(referenceSeconds, "yyyy-MM-dd'T'HH:mm:ss'Z'", icu::TimeZone::getGMT());
}

std::string shortTimeOfDay(double referenceSeconds) {
  // Made afresh each time so that a change of the default locale or zone is seen at once.
  std::unique_ptr<icu::DateFormat> format(
      icu::DateFormat::createTimeInstance(icu::DateFormat::kShort));
  if (!format) return {};
  icu::UnicodeString text;
  format->format(icuDate(referenceSeconds), text);
  return utf8(text);
}

}  // namespace kolvex
