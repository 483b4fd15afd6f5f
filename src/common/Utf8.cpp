#include "common/Utf8.hpp"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <optional>

namespace kolvex {
namespace {

icu::UnicodeString fromUtf8(std::string_view bytes) {
  return icu::UnicodeString::fromUTF8(
      icu::StringPiece(bytes.data(), static_cast<int32_t>(bytes.size())));
}

bool isWellFormedUtf8(std::string_view bytes) {
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  const auto length = static_cast<int32_t>(bytes.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(data, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

std::optional<icu::UnicodeString> decomposed(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  if (U_FAILURE(status)) return std::nullopt;
  icu::UnicodeString result = nfd->normalize(fromUtf8(text), status);
  if (U_FAILURE(status)) return std::nullopt;
  return result;
}

}  // namespace

std::string decodeUtf8Lossy(std::string_view bytes) {
  // ICU substitutes U+FFFD for each ill-formed sequence while converting.
  std::string out;
  fromUtf8(bytes).toUTF8String(out);
  return out;
}

bool canonicallyEqual(std::string_view a, std::string_view b) {
  if (a == b) return true;
  // Decoding would turn different ill-formed bytes into the same U+FFFD, so such texts are
  // only equal byte for byte.
  if (!isWellFormedUtf8(a) || !isWellFormedUtf8(b)) return false;
  const auto normalizedA = decomposed(a);
  const auto normalizedB = decomposed(b);
  return normalizedA && normalizedB && *normalizedA == *normalizedB;
}

}  // namespace kolvex
