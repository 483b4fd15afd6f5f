#include "client/Duration.hpp"

#include <charconv>

namespace kolvex::client {

std::optional<double> parseDuration(std::string_view text) {
  if (text.empty()) return std::nullopt;
  double total = 0;
  bool unitSeen = false;
  while (!text.empty()) {
    unsigned long number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error != std::errc() || number > 1'000'000) return std::nullopt;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    if (text.empty()) {
      if (unitSeen) return std::nullopt;  // "1h30" is ambiguous
      total += number * 60.0;
      break;
    }
    const char unit = text.front();
    text.remove_prefix(1);
    unitSeen = true;
    if (unit == 'h')
      total += number * 3600.0;
    else if (unit == 'm')
      total += number * 60.0;
    else if (unit == 's')
      total += number;
    else
      return std::nullopt;
  }
  if (total <= 0) return std::nullopt;
  return total;
}

}  // namespace kolvex::client
