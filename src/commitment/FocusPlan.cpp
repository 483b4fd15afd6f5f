#include "commitment/FocusPlan.hpp"

#include <unicode/brkiter.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <array>
#include <memory>
#include <nlohmann/json.hpp>

#include "commitment/JsonMembers.hpp"
#include "common/Utf8.hpp"

namespace kolvex {
namespace {

using nlohmann::json;

constexpr std::array<std::string_view, 7> kDayNames = {"mon", "tue", "wed", "thu",
                                                       "fri", "sat", "sun"};

Result<std::uint8_t> daysFromJson(const json& object) {
  auto names = stringArrayMember(object, "days");
  if (!names) return fail(names.error());
  std::uint8_t days = 0;
  for (const std::string& name : *names) {
    const auto* found = std::find(kDayNames.begin(), kDayNames.end(), name);
    if (found == kDayNames.end())
      return fail(jsonError("member \"days\" holds \"" + name + "\", which is not a day"));
    days |= static_cast<std::uint8_t>(1u << (found - kDayNames.begin()));
  }
  return days;
}

Result<int> integerMember(const json& object, const char* key) {
  auto value = member(object, key);
  if (!value) return fail(value.error());
  // A whole number in int's range; anything else is not a minute count.
  if (!(*value)->is_number_integer() || (*value)->get<std::int64_t>() < -(1 << 30) ||
      (*value)->get<std::int64_t>() > (1 << 30))
    return fail(jsonError(std::string("member \"") + key + "\" is not a whole number"));
  return static_cast<int>((*value)->get<std::int64_t>());
}

// User-perceived characters, as people count the letters of a name.
std::size_t characterCount(const icu::UnicodeString& text) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> characters(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status)) return static_cast<std::size_t>(text.countChar32());
  characters->setText(text);
  std::size_t count = 0;
  characters->first();
  while (characters->next() != icu::BreakIterator::DONE) ++count;
  return count;
}

// One line: no control characters (line breaks included) and no line or paragraph separators.
bool isOneLine(const icu::UnicodeString& text) {
  for (std::int32_t i = 0; i < text.length();) {
    const UChar32 c = text.char32At(i);
    if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0) || c == 0x2028 || c == 0x2029)
      return false;
    i += U16_LENGTH(c);
  }
  return true;
}

bool hasVisibleText(const icu::UnicodeString& text) {
  icu::UnicodeString trimmed(text);
  return trimmed.trim().length() > 0;
}

}  // namespace

std::string_view weekdayName(Weekday day) {
  return kDayNames[static_cast<std::size_t>(day)];
}

bool FocusPlan::operator==(const FocusPlan& other) const {
  return canonicallyEqual(id, other.id) && canonicallyEqual(name, other.name) &&
         FocusCommitment{{}, domains, applications, 0} ==
             FocusCommitment{{}, other.domains, other.applications, 0} &&
         days == other.days && startMinute == other.startMinute &&
         lengthMinutes == other.lengthMinutes && timeZone == other.timeZone;
}

json planToJson(const FocusPlan& plan) {
  json days = json::array();
  for (std::size_t day = 0; day < kDayNames.size(); ++day)
    if (plan.days & (1u << day)) days.push_back(kDayNames[day]);
  json object = commitmentToJson(FocusCommitment{plan.id, plan.domains, plan.applications, 0});
  object.erase("until");
  object["name"] = plan.name;
  object["days"] = std::move(days);
  object["startMinute"] = plan.startMinute;
  object["lengthMinutes"] = plan.lengthMinutes;
  object["timeZone"] = plan.timeZone;
  return object;
}

Result<FocusPlan> planFromJson(const json& object) {
  if (!object.is_object()) return fail(jsonError("the plan is not a JSON object"));
  // The lists read exactly as a commitment's do.
  json asCommitment = object;
  asCommitment["until"] = 0;
  auto lists = commitmentFromJson(asCommitment);
  if (!lists) return fail(lists.error());
  auto name = stringMember(object, "name");
  if (!name) return fail(name.error());
  auto days = daysFromJson(object);
  if (!days) return fail(days.error());
  auto start = integerMember(object, "startMinute");
  if (!start) return fail(start.error());
  auto length = integerMember(object, "lengthMinutes");
  if (!length) return fail(length.error());
  auto zone = stringMember(object, "timeZone");
  if (!zone) return fail(zone.error());
  return FocusPlan{std::move(lists->id),
                   std::move(*name),
                   std::move(lists->domains),
                   std::move(lists->applications),
                   *days,
                   *start,
                   *length,
                   std::move(*zone)};
}

std::string encodePlan(const FocusPlan& plan) {
  return planToJson(plan).dump(-1, ' ', false, json::error_handler_t::replace);
}

Result<FocusPlan> decodePlan(std::string_view text) {
  json parsed;
  try {
    parsed = json::parse(text.begin(), text.end());
  } catch (const json::exception& error) {
    return fail(jsonError(error.what()));
  }
  return planFromJson(parsed);
}

bool isKnownTimeZone(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  const auto id = icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), name.size()));
  icu::UnicodeString canonical;
  UBool isSystem = false;
  UErrorCode status = U_ZERO_ERROR;
  icu::TimeZone::getCanonicalID(id, canonical, isSystem, status);
  return U_SUCCESS(status) && isSystem;
}

Result<void> checkPlanShape(const FocusPlan& plan) {
  const auto name =
      icu::UnicodeString::fromUTF8(icu::StringPiece(plan.name.data(), plan.name.size()));
  if (!hasVisibleText(name) || !isOneLine(name) || characterCount(name) > kLongestPlanName)
    return fail(blockerError("Name the plan with one line of at most 64 characters."));
  if ((plan.days & kAllDays) == 0 || (plan.days & ~kAllDays) != 0)
    return fail(blockerError("Choose at least one day for the plan."));
  if (plan.startMinute < 0 || plan.startMinute >= kMinutesPerDay)
    return fail(blockerError("Choose a start time for the plan between 0:00 and 23:59."));
  if (plan.lengthMinutes < 1 || plan.lengthMinutes > kLongestPlanMinutes)
    return fail(blockerError("Choose a length for the plan of at most 10 hours."));
  if (!isKnownTimeZone(plan.timeZone))
    return fail(blockerError("“" + plan.timeZone +
                             "” isn't a time zone. Use a name such as Europe/Berlin."));
  return {};
}

}  // namespace kolvex
