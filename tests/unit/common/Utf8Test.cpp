#include "common/Utf8.hpp"

#include <gtest/gtest.h>

namespace kolvex {
namespace {

using namespace std::string_literals;

const std::string kReplacement = "\uFFFD";

TEST(DecodeUtf8Lossy, KeepsValidTextAndReplacesEveryIllFormedSequence) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"Token : 42\n", "Token : 42\n"},
      {"caf\u00E9 \u20AC \U0001F600", "caf\u00E9 \u20AC \U0001F600"},
      {"a\0b"s, "a\0b"s},
      {"a\xFF"
       "b",
       "a" + kReplacement + "b"},
      // overlong encoding of '/'
      {"\xC0\xAF", kReplacement + kReplacement},
      // an encoded UTF-16 surrogate
      {"\xED\xA0\x80", kReplacement + kReplacement + kReplacement},
      // a sequence cut off at the end
      {"a\xE2\x82", "a" + kReplacement},
      {"\xF0\x9F\x98", kReplacement},
      // beyond U+10FFFF
      {"\xF4\x90\x80\x80", kReplacement + kReplacement + kReplacement + kReplacement},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decodeUtf8Lossy(c.bytes), c.text);
  }
}

TEST(CanonicallyEqual, ComparesTextsAsUnicode) {
  struct Case {
    std::string a;
    std::string b;
    bool equal;
  };
  const std::vector<Case> cases = {
      {"", "", true},
      {"example.com", "example.com", true},
      {"example.com", "example.org", false},
      {"Example.com", "example.com", false},
      // precomposed and decomposed e with acute accent
      {"caf\u00E9", "cafe\u0301", true},
      // the Angstrom sign decomposes to A with ring above
      {"\u212B", "\u00C5", true},
      // combining marks of different classes in either order
      {"a\u0301\u0323", "a\u0323\u0301", true},
      // compatibility equivalence is not canonical equivalence
      {"\uFB01", "fi", false},
      {"cafe", "cafe\u0301", false},
      // different ill-formed bytes must not meet as the same replacement character
      {"a\xFF", "a\xFE", false},
      {"a\xFF", "a\uFFFD", false},
      {"a\xFF", "a\xFF", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(canonicallyEqual(c.a, c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(canonicallyEqual(c.b, c.a), c.equal) << c.b << " / " << c.a;
  }
}

}  // namespace
}  // namespace kolvex
