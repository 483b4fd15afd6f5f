#pragma once

#include <ranges>
#include <string>
#include <string_view>

namespace kolvex {

// The texts of `items` in their order with `separator` between each two: "a, b, c".
template <std::ranges::input_range Items>
std::string joined(const Items& items, std::string_view separator) {
  std::string text;
  bool first = true;
  for (const auto& item : items) {
    if (!first) text += separator;
    text += item;
    first = false;
  }
  return text;
}

}  // namespace kolvex
