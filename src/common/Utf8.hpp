#pragma once

#include <string>
#include <string_view>

namespace kolvex {

// Decodes bytes as UTF-8, turning every invalid sequence into U+FFFD. Never fails.
std::string decodeUtf8Lossy(std::string_view bytes);

// Whether `a` and `b` are canonically equivalent Unicode texts (equal after NFD).
bool canonicallyEqual(std::string_view a, std::string_view b);

}  // namespace kolvex
