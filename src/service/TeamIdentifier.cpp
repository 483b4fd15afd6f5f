/*
 * Vets a Team ID and writes it into the requirement text that parsePeerRequirement reads back.
 */
#include "service/TeamIdentifier.hpp"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <memory>

namespace kolvex {
namespace {

bool isAsciiLetterOrDigit(UChar32 scalar) {
  // The range test is needed because u_isalpha and u_isdigit also accept letters and digits of
  // other scripts.
  return scalar < 0x80 && (u_isalpha(scalar) || u_isdigit(scalar));
}

}  // namespace

bool isAcceptableTeamIdentifier(std::string_view teamIdentifier) {
  const auto text = icu::UnicodeString::fromUTF8(
      icu::StringPiece(teamIdentifier.data(), static_cast<int32_t>(teamIdentifier.size())));
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> characters(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status)) return false;
  characters->setText(text);
  // Ill-formed UTF-8 has become U+FFFD here, which fails the range test like any other
  // non-ASCII scalar.
  for (int32_t start = characters->first(), end = characters->next();
       end != icu::BreakIterator::DONE; start = end, end = characters->next()) {
    const UChar32 scalar = text.char32At(start);
    // A character must be one scalar long: "e" followed by U+0301 spans 0 to 2, but 0 + 1 is not
    // 2, so it fails.
    if (start + U16_LENGTH(scalar) != end || !isAsciiLetterOrDigit(scalar)) return false;
  }
  return true;
}

// The wording and spacing must match the parser's clauses exactly. An accepted Team ID holds no
// double quote, so it cannot end its quoted value early.
std::string peerRequirementText(std::string_view teamIdentifier) {
  std::string text = "anchor apple generic and identifier ";
  text += '"';
  text += kClientIdentifier;
  text += '"';
  text += " and certificate leaf[subject.OU] = ";
  text += '"';
  text += teamIdentifier;
  text += '"';
  return text;
}

}  // namespace kolvex
