#include "client/Duration.hpp"

#include <array>
#include <charconv>

namespace kolvex::client {
namespace {

// Larger numbers are typing mistakes, and would lose precision in the sums below.
constexpr unsigned long kLargestNumber = 1'000'000;

struct Unit {
  std::string_view name;
  double seconds;
};

constexpr std::array<Unit, 15> kUnits{{
    {"h", 3600},
    {"hr", 3600},
    {"hrs", 3600},
    {"hour", 3600},
    {"hours", 3600},
    {"m", 60},
    {"min", 60},
    {"mins", 60},
    {"minute", 60},
    {"minutes", 60},
    {"s", 1},
    {"sec", 1},
    {"secs", 1},
    {"second", 1},
    {"seconds", 1},
}};

bool isSpace(char c) {
  return c == ' ' || c == '\t';
}

bool isLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::optional<double> unitSeconds(std::string_view word) {
  for (const Unit& unit : kUnits) {
    if (unit.name.size() != word.size()) continue;
    bool same = true;
    for (std::size_t index = 0; index < word.size() && same; ++index) {
      same = lower(word[index]) == unit.name[index];
    }
    if (same) return unit.seconds;
  }
  return std::nullopt;
}

// The number at the front of `text`, taken off it; nothing when there is none or it is too big.
std::optional<unsigned long> takeNumber(std::string_view& text) {
  unsigned long number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || number > kLargestNumber) return std::nullopt;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  return number;
}

std::string_view take(std::string_view& text, bool (*belongs)(char)) {
  std::size_t length = 0;
  while (length < text.size() && belongs(text[length])) ++length;
  const std::string_view taken = text.substr(0, length);
  text.remove_prefix(length);
  return taken;
}

// "1:30": hours, a colon, and exactly two digits of minutes below 60.
std::optional<double> clockForm(std::string_view text) {
  const auto colon = text.find(':');
  std::string_view hoursText = text.substr(0, colon);
  std::string_view minutesText = text.substr(colon + 1);
  if (hoursText.empty() || minutesText.size() != 2) return std::nullopt;
  const auto hours = takeNumber(hoursText);
  const auto minutes = takeNumber(minutesText);
  if (!hours || !minutes || !hoursText.empty() || !minutesText.empty() || *minutes >= 60) {
    return std::nullopt;
  }
  return *hours * 3600.0 + *minutes * 60.0;
}

// Numbers each followed by a unit, or one bare number of minutes.
std::optional<double> unitForm(std::string_view text) {
  double total = 0;
  bool unitSeen = false;
  while (!text.empty()) {
    const auto number = takeNumber(text);
    if (!number) return std::nullopt;
    take(text, isSpace);
    const std::string_view word = take(text, isLetter);
    if (word.empty()) {
      // "1h30" is ambiguous, and so is "1 30".
      if (unitSeen || !text.empty()) return std::nullopt;
      return *number * 60.0;
    }
    const auto seconds = unitSeconds(word);
    if (!seconds) return std::nullopt;
    unitSeen = true;
    total += *number * *seconds;
    take(text, isSpace);
  }
  return total;
}

}  // namespace

std::optional<double> parseDuration(std::string_view text) {
  if (text.empty() || isSpace(text.front()) || isSpace(text.back())) return std::nullopt;
  const auto total = text.find(':') != std::string_view::npos ? clockForm(text) : unitForm(text);
  return total;
}

}  // namespace kolvex::client
