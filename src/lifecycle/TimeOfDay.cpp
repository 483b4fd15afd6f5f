#include "lifecycle/TimeOfDay.hpp"

#include <unicode/datefmt.h>
#include <unicode/unistr.h>

#include <memory>

#include "common/Time.hpp"

namespace kolvex {

std::string shortTimeOfDay(double referenceSeconds) {
  // Made afresh each time so that a change of the default locale or zone is seen at once.
  std::unique_ptr<icu::DateFormat> format(
      icu::DateFormat::createTimeInstance(icu::DateFormat::kShort));
  if (!format) return {};
  const UDate milliseconds = (referenceSeconds + kReferenceDateUnixSeconds) * 1000.0;
  icu::UnicodeString text;
  format->format(milliseconds, text);
  std::string utf8;
  text.toUTF8String(utf8);
  return utf8;
}

}  // namespace kolvex
