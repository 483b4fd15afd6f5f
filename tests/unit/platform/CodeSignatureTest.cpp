#include "platform/linux/CodeSignature.hpp"

#include <gtest/gtest.h>

namespace kolvex::platform {
namespace {

// The body goes in verbatim, NUL bytes included, so cases can pass content that no encoder would
// write.
std::string plist(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n" + body +
         "\n</plist>\n";
}

struct SignatureCase {
  const char* name;
  std::string bytes;
  std::optional<CodeSignature> expected;  // nothing: the parse fails
};

class CodeSignatureParse : public testing::TestWithParam<SignatureCase> {};

TEST_P(CodeSignatureParse, ReadsStringMembersOfADictionaryOnly) {
  const auto signature = parseCodeSignature(GetParam().bytes);
  if (!GetParam().expected) {
    EXPECT_FALSE(signature);
    return;
  }
  // Fatal, because the next line dereferences the result.
  ASSERT_TRUE(signature) << signature.error().message;
  EXPECT_EQ(*signature, *GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CodeSignatureParse,
    testing::Values(
        SignatureCase{"Complete",
                      plist("<dict><key>identifier</key><string>com.orvane.kolvexapp</string>"
                            "<key>teamid</key><string>ABCDE12345</string></dict>"),
                      CodeSignature{"com.orvane.kolvexapp", "ABCDE12345"}},
        SignatureCase{"EmptyTeam",
                      plist("<dict><key>identifier</key><string>x</string>"
                            "<key>teamid</key><string></string></dict>"),
                      CodeSignature{"x", ""}},
        SignatureCase{"AdHocWithoutTeam",
                      plist("<dict><key>identifier</key><string>x</string></dict>"),
                      CodeSignature{"x", std::nullopt}},
        SignatureCase{"EmptyDictionary", plist("<dict/>"), CodeSignature{}},
        SignatureCase{"TeamOfAnotherType",
                      plist("<dict><key>identifier</key><integer>3</integer>"
                            "<key>teamid</key><array><string>A</string></array></dict>"),
                      CodeSignature{}},
        SignatureCase{"ArrayRoot", plist("<array><string>ABCDE12345</string></array>"),
                      std::nullopt},
        SignatureCase{"StringRoot", plist("<string>ABCDE12345</string>"), std::nullopt},
        SignatureCase{"Empty", "", std::nullopt},
        SignatureCase{"TruncatedXml",
                      "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>teamid</key>"
                      "<string>AB",
                      std::nullopt},
        SignatureCase{"TruncatedBinary", std::string("bplist00\xd1\x01\x02", 11), std::nullopt},
        SignatureCase{"NotAPropertyList", "teamid=ABCDE12345", std::nullopt}),
    [](const auto& info) { return info.param.name; });

TEST(CodeSignatureEncode, WritesWhatTheParserReads) {
  // The team is made of characters with a meaning in XML, which have to survive the round trip as
  // plain text.
  const auto signature = parseCodeSignature(encodeCodeSignature("com.orvane.kolvexapp", "T<&>\"1"));
  ASSERT_TRUE(signature);
  // The extra parentheses keep the preprocessor from splitting the macro argument at the comma
  // inside the braces.
  EXPECT_EQ(*signature, (CodeSignature{"com.orvane.kolvexapp", "T<&>\"1"}));
}

}  // namespace
}  // namespace kolvex::platform
