#include "common/Utf8.hpp"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

namespace kolvex {

std::string decodeUtf8Lossy(std::string_view bytes) {
  // ICU substitutes U+FFFD for each ill-formed sequence while converting.
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(bytes.data(), static_cast<int32_t>(bytes.size())))
      .toUTF8String(out);
  return out;
}

bool canonicallyEqual(std::string_view a, std::string_view b) {
  if (a == b) return true;
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  if (U_FAILURE(status)) return false;
  const auto normalized = [&](std::string_view text) {
    UErrorCode error = U_ZERO_ERROR;
    return nfd->normalize(
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size()))),
        error);
  };
  return normalized(a) == normalized(b);
}

}  // namespace kolvex
