#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace kolvex::client {

// Text as the user's terminal can show it. Where the character set of LC_CTYPE is UTF-8 it is
// left as it is; elsewhere it becomes ASCII by ICU's transliteration ("b\u00FCcher" gives
// "bucher", typographic quotes give straight ones, a narrow no-break space a plain space), and
// what has no ASCII form becomes "?". One thread at a time.
class TerminalText {
 public:
  // After setlocale(LC_CTYPE, ""), the form that locale's character set can show.
  static TerminalText ofLocale();
  explicit TerminalText(bool unicode);
  ~TerminalText();
  TerminalText(TerminalText&&) noexcept;
  TerminalText& operator=(TerminalText&&) noexcept;

  bool unicode() const { return unicode_; }
  // `utf8` as the terminal shows it. Bytes that are not UTF-8 pass unchanged to a UTF-8
  // terminal and become "?" in ASCII.
  std::string operator()(std::string_view utf8) const;
  // A website name as the service holds it: its Unicode form where the terminal can show it
  // (displayDomain), otherwise that ASCII form itself, which is the name that is blocked.
  std::string domain(const std::string& asciiDomain) const;

 private:
  struct Ascii;
  bool unicode_;
  std::unique_ptr<Ascii> ascii_;  // made only for an ASCII terminal
};

}  // namespace kolvex::client
