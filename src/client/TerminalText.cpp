#include "client/TerminalText.hpp"

#include <langinfo.h>
#include <unicode/translit.h>
#include <unicode/ucnv.h>  // ucnv_compareNames
#include <unicode/unistr.h>

#include "client/DisplayDomain.hpp"

namespace kolvex::client {
namespace {

// Any script to Latin letters first, then compatibility forms to their plain ones (a narrow
// no-break space to a space, a ligature to its letters), then Latin to ASCII (accents dropped,
// typographic punctuation made straight).
constexpr const char* kToAscii = "Any-Latin; NFKC; Latin-ASCII";

}  // namespace

struct TerminalText::Ascii {
  std::unique_ptr<icu::Transliterator> transliterator;  // null when ICU lacks its rules
};

TerminalText TerminalText::ofLocale() {
  const char* charset = ::nl_langinfo(CODESET);
  return TerminalText(charset != nullptr && ucnv_compareNames(charset, "UTF-8") == 0);
}

TerminalText::TerminalText(bool unicode) : unicode_(unicode) {
  if (unicode_) return;
  ascii_ = std::make_unique<Ascii>();
  UErrorCode status = U_ZERO_ERROR;
  ascii_->transliterator.reset(
      icu::Transliterator::createInstance(kToAscii, UTRANS_FORWARD, status));
  if (U_FAILURE(status)) ascii_->transliterator.reset();
}

TerminalText::~TerminalText() = default;
TerminalText::TerminalText(TerminalText&&) noexcept = default;
TerminalText& TerminalText::operator=(TerminalText&&) noexcept = default;

std::string TerminalText::operator()(std::string_view utf8) const {
  if (unicode_) return std::string(utf8);
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(utf8);
  if (ascii_->transliterator) ascii_->transliterator->transliterate(text);
  // What is left outside ASCII has no form there (an emoji, a byte that was not UTF-8).
  std::string out;
  for (int32_t at = 0; at < text.length(); at = text.moveIndex32(at, 1)) {
    const UChar32 character = text.char32At(at);
    out += character < 0x80 ? static_cast<char>(character) : '?';
  }
  return out;
}

std::string TerminalText::domain(const std::string& asciiDomain) const {
  return unicode_ ? displayDomain(asciiDomain) : (*this)(asciiDomain);
}

}  // namespace kolvex::client
