#include "platform/apps/linux/InfoPlist.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

namespace kolvex::platform {
namespace {

// {CFBundleIdentifier: "org.example.Notes", CFBundleExecutable: ...}, binary and XML.
constexpr char kBinaryNotes[] =
    "\x62\x70\x6c\x69\x73\x74\x30\x30\xd2\x01\x02\x03\x04\x5f\x10\x12\x43\x46\x42\x75\x6e\x64\x6c"
    "\x65\x49\x64\x65\x6e\x74\x69\x66\x69\x65\x72\x5f\x10\x12\x43\x46\x42\x75\x6e\x64\x6c\x65\x45"
    "\x78\x65\x63\x75\x74\x61\x62\x6c\x65\x5f\x10\x11\x6f\x72\x67\x2e\x65\x78\x61\x6d\x70\x6c\x65"
    "\x2e\x4e\x6f\x74\x65\x73\x55\x4e\x6f\x74\x65\x73\x08\x0d\x22\x37\x4b\x00\x00\x00\x00\x00\x00"
    "\x01\x01\x00\x00\x00\x00\x00\x00\x00\x05\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
    "\x00\x00\x51";
constexpr char kXmlExecutableWithNul[] =
    "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
    "<key>CFBundleIdentifier</key><string>org.example.Notes</string>"
    "<key>CFBundleExecutable</key><string>Notes\0x</string></dict></plist>";

std::string xmlNamed(const std::string& name) {
  return "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
         "<key>CFBundleIdentifier</key><string>org.example.Notes</string>"
         "<key>CFBundleName</key><string>" +
         name + "</string></dict></plist>";
}

template <std::size_t N>
std::string bytesOf(const char (&literal)[N]) {
  return std::string(literal, N - 1);
}

struct InfoCase {
  const char* name;
  std::string bytes;
  std::optional<InfoPlist> expected;
  friend void PrintTo(const InfoCase& c, std::ostream* out) { *out << c.name; }
};

class InfoPlistParse : public testing::TestWithParam<InfoCase> {};

TEST_P(InfoPlistParse, ReadsTheKeys) {
  const auto info = parseInfoPlist(GetParam().bytes);
  ASSERT_EQ(info.has_value(), GetParam().expected.has_value());
  if (!info) return;
  EXPECT_EQ(info->bundleIdentifier, GetParam().expected->bundleIdentifier);
  EXPECT_EQ(info->executableName, GetParam().expected->executableName);
  EXPECT_EQ(info->bundleName, GetParam().expected->bundleName);
}

INSTANTIATE_TEST_SUITE_P(
    Table, InfoPlistParse,
    testing::Values(InfoCase{"Binary", bytesOf(kBinaryNotes),
                             InfoPlist{"org.example.Notes", "Notes", std::nullopt}},
                    // As a path, "Notes\0x" would name Contents/MacOS/Notes.
                    InfoCase{"ExecutableWithNul", bytesOf(kXmlExecutableWithNul),
                             InfoPlist{"org.example.Notes", std::nullopt, std::nullopt}},
                    InfoCase{"Named", xmlNamed("Focus Notes"),
                             InfoPlist{"org.example.Notes", std::nullopt, "Focus Notes"}},
                    InfoCase{"EmptyNameIsNone", xmlNamed(""),
                             InfoPlist{"org.example.Notes", std::nullopt, std::nullopt}},
                    InfoCase{"ArrayRoot", "<plist><array/></plist>", std::nullopt},
                    InfoCase{"Empty", "", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kolvex::platform
