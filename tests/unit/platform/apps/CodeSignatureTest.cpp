#include "platform/apps/linux/CodeSignature.hpp"

#include <gtest/gtest.h>

#include <ostream>

namespace kolvex::platform {
namespace {

std::string plist(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n" + body +
         "\n</plist>\n";
}

// A binary dictionary {identifier: "a\0b"}, the string stored as UTF-16.
constexpr char kUtf16IdentifierWithNul[] =
    "bplist00\xd1\x01\x02\x5aidentifier\x63\x00\x61\x00\x00\x00\x62\x08\x0b\x16"
    "\x00\x00\x00\x00\x00\x00\x01\x01\x00\x00\x00\x00\x00\x00\x00\x03"
    "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x1d";

struct SignatureCase {
  const char* name;
  std::string bytes;
  std::optional<CodeSignature> expected;  // nothing: the parse fails
  friend void PrintTo(const SignatureCase& c, std::ostream* out) { *out << c.name; }
};

class CodeSignatureParse : public testing::TestWithParam<SignatureCase> {};

TEST_P(CodeSignatureParse, ReadsStringMembersOfADictionaryOnly) {
  const auto signature = parseCodeSignature(GetParam().bytes);
  if (!GetParam().expected) {
    EXPECT_FALSE(signature);
    return;
  }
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
        SignatureCase{"NotAPropertyList", "teamid=ABCDE12345", std::nullopt},
        // libplist's plain string getter aborts on a string that holds a NUL byte.
        SignatureCase{"NulInXmlIdentifier",
                      plist(std::string("<dict><key>identifier</key><string>a\0b</string>", 47) +
                            "<key>teamid</key><string>ABCDE12345</string></dict>"),
                      std::nullopt},
        SignatureCase{"NulInBinaryIdentifier",
                      std::string(kUtf16IdentifierWithNul, sizeof kUtf16IdentifierWithNul - 1),
                      std::nullopt}),
    [](const auto& info) { return info.param.name; });

TEST(CodeSignatureEncode, WritesWhatTheParserReads) {
  const auto signature = parseCodeSignature(encodeCodeSignature("com.orvane.kolvexapp", "T<&>\"1"));
  ASSERT_TRUE(signature);
  EXPECT_EQ(*signature, (CodeSignature{"com.orvane.kolvexapp", "T<&>\"1"}));
}

}  // namespace
}  // namespace kolvex::platform
