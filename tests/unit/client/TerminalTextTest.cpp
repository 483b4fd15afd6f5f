#include "client/TerminalText.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace kolvex::client {
namespace {

bool isAscii(const std::string& text) {
  return std::ranges::all_of(text,
                             [](char byte) { return static_cast<unsigned char>(byte) < 0x80; });
}

TEST(TerminalTextTest, AnAsciiTerminalGetsAsciiReplacements) {
  struct Case {
    const char* what;
    std::string text;
    std::string ascii;
  };
  const std::vector<Case> cases{
      {"a time of day", "1:52\u202FPM", "1:52 PM"},
      {"a quoted name", "\u201Cb\u00FCcher.de\u201D isn't a website domain.",
       "\"bucher.de\" isn't a website domain."},
      {"single quotes and a no-break space", "\u2018x\u2019\u00A0y", "'x' y"},
      {"a sharp s and a ligature", "Stra\u00DFe \uFB01le", "Strasse file"},
      {"another script", "\u041C\u043E\u0441\u043A\u0432\u0430", "Moskva"},
      {"no ASCII form", "a \U0001F600 b", "a ? b"},
      {"bytes that are not UTF-8", "a\xFF b", "a? b"},
      {"plain ASCII, line breaks and all", "one\ntwo \"three\"\n", "one\ntwo \"three\"\n"},
  };
  const TerminalText ascii(false);
  const TerminalText unicode(true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ascii(c.text), c.ascii);
    EXPECT_TRUE(isAscii(ascii(c.text)));
    EXPECT_EQ(unicode(c.text), c.text);
  }
}

// A name in its Unicode form only where it can be shown; otherwise the blocked name itself,
// never a look-alike ("bucher.example" is another website).
TEST(TerminalTextTest, WebsiteNamesAreShownAsTypedWhereTheyCanBe) {
  struct Case {
    std::string held;
    std::string unicode;
  };
  const std::vector<Case> cases{
      {"xn--bcher-kva.example", "b\u00FCcher.example"},
      {"www.xn--bcher-kva.example", "www.b\u00FCcher.example"},
      {"example.com", "example.com"},
      {"xn--zz.example", "xn--zz.example"},  // not a name that decodes: shown as held
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.held);
    EXPECT_EQ(TerminalText(true).domain(c.held), c.unicode);
    EXPECT_EQ(TerminalText(false).domain(c.held), c.held);
  }
}

}  // namespace
}  // namespace kolvex::client
