#include "Report.hpp"

#include <unicode/datefmt.h>
#include <unicode/smpdtfmt.h>

#include <cmath>
#include <memory>
#include <nlohmann/json.hpp>

#include "common/Time.hpp"

namespace kolvex::tarnlock {
namespace {

constexpr double kMillisecondsPerSecond = 1000.0;

UDate icuDate(double referenceSeconds) {
  return (referenceSeconds + kReferenceDateUnixSeconds) * kMillisecondsPerSecond;
}

std::string format(const icu::DateFormat* formatter, double referenceSeconds) {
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

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) out += (out.empty() ? "" : ", ") + item;
  return out;
}

}  // namespace

std::string localTimeText(double referenceSeconds, double now) {
  const std::unique_ptr<icu::DateFormat> time(
      icu::DateFormat::createTimeInstance(icu::DateFormat::kShort));
  if (localDay(referenceSeconds) == localDay(now)) return format(time.get(), referenceSeconds);
  const std::unique_ptr<icu::DateFormat> dayAndTime(
      icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium, icu::DateFormat::kShort));
  return format(dayAndTime.get(), referenceSeconds);
}

std::string timeLeftText(double seconds) {
  if (seconds < 1) return "no time left";
  if (seconds < 60) return plural(static_cast<long>(std::ceil(seconds)), "second") + " left";
  const long minutes = static_cast<long>(std::ceil(seconds / 60));
  const long hours = minutes / 60;
  if (hours == 0) return plural(minutes, "minute") + " left";
  if (minutes % 60 == 0) return plural(hours, "hour") + " left";
  return plural(hours, "hour") + " " + plural(minutes % 60, "minute") + " left";
}

std::string describeBlock(const FocusCommitment& block, double now) {
  std::string text = "Tarnlock is running until " + localTimeText(block.until, now) + " (" +
                     timeLeftText(block.until - now) + ").\n";
  if (!block.domains.empty()) text += "Websites blocked: " + joined(block.domains) + "\n";
  std::vector<std::string> names;
  for (const auto& application : block.applications) names.push_back(application.name);
  if (!names.empty()) text += "Apps kept closed: " + joined(names) + "\n";
  return text;
}

std::string outcomeJson(const Outcome& outcome, double now) {
  nlohmann::json json{{"ok", outcome.ok}};
  if (outcome.reportsRunning) json["running"] = outcome.block.has_value();
  if (outcome.block) {
    json["commitment"] = commitmentToJson(*outcome.block);
    json["secondsLeft"] = std::max(0.0, outcome.block->until - now);
  }
  if (outcome.message) json["message"] = *outcome.message;
  if (outcome.version) json["version"] = *outcome.version;
  // Replacement characters instead of an exception for text that is not UTF-8.
  return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace kolvex::tarnlock
