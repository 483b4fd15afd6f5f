#pragma once

#include <cstdint>
#include <span>

#include "enforcement/NameReading.hpp"

namespace kolvex::fuzz {

// What every reader of first bytes promises, whatever the bytes: its names are no longer than
// the bytes and none is empty; a reading that has ended stays as it is however many bytes follow
// (checked against the reading of the first half); a reading of nothing is partial.
template <class Reader>
void checkReader(Reader read, std::span<const std::uint8_t> bytes) {
  const NameReading whole = read(bytes);
  std::size_t total = 0;
  for (const auto& name : whole.names) {
    if (name.empty()) __builtin_trap();
    total += name.size();
  }
  if (total > bytes.size()) __builtin_trap();
  if (whole.awaitsServer && whole.ended) __builtin_trap();
  if (whole.malformed && !whole.ended) __builtin_trap();
  const NameReading half = read(bytes.first(bytes.size() / 2));
  if (half.ended && (!whole.ended || half.names != whole.names ||
                     half.hidesName != whole.hidesName || half.malformed != whole.malformed))
    __builtin_trap();
  if (read(bytes.first(0)).ended) __builtin_trap();
}

}  // namespace kolvex::fuzz
