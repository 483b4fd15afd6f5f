#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>

#include "platform/apps/linux/InfoPlist.hpp"
#include "platform/apps/linux/Plist.hpp"

namespace kolvex::platform {
namespace {

// A binary Info.plist as libplist writes it.
std::string binaryInfoPlist() {
  plist_t root = plist_new_dict();
  plist_dict_set_item(root, "CFBundleIdentifier", plist_new_string("com.example.focustest"));
  plist_dict_set_item(root, "CFBundleExecutable", plist_new_string("FocusTest"));
  char* data = nullptr;
  std::uint32_t length = 0;
  plist_to_bin(root, &data, &length);
  plist_free(root);
  std::string bytes(data, length);
  std::free(data);
  return bytes;
}

// Overwrites the big-endian 64-bit trailer field at `offset` (8: objects, 16: root, 24: table).
void setField(std::string& bytes, std::size_t offset, std::uint64_t value) {
  const std::size_t at = bytes.size() - 32 + offset;
  for (int index = 7; index >= 0; --index, value >>= 8) bytes[at + index] = char(value & 0xFF);
}

struct TrailerCase {
  const char* name;
  std::function<void(std::string&)> change;
  bool sound;
  friend void PrintTo(const TrailerCase& c, std::ostream* out) { *out << c.name; }
};

class BinaryPlistTrailer : public testing::TestWithParam<TrailerCase> {};

TEST_P(BinaryPlistTrailer, OnlySoundTrailersReachTheParser) {
  std::string bytes = binaryInfoPlist();
  GetParam().change(bytes);
  EXPECT_EQ(hasSoundBinaryTrailer(bytes), GetParam().sound);
  const auto info = parseInfoPlist(bytes);
  if (GetParam().sound) {
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->bundleIdentifier, "com.example.focustest");
  } else {
    EXPECT_FALSE(info.has_value());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BinaryPlistTrailer,
    testing::Values(
        TrailerCase{"AsWritten", [](std::string&) {}, true},
        TrailerCase{"TableOffsetPastTheData", [](std::string& b) { setField(b, 24, b.size()); },
                    false},
        TrailerCase{"TableOffsetWrapsAround",
                    [](std::string& b) { setField(b, 24, 0xFFFF'FFFF'FFFF'FF00u); }, false},
        TrailerCase{"TableOffsetInsideTheHeader", [](std::string& b) { setField(b, 24, 4); },
                    false},
        TrailerCase{"MoreObjectsThanTheTableHolds",
                    [](std::string& b) { setField(b, 8, 0x1000'0000'0000'0000u); }, false},
        TrailerCase{"RootPastTheObjects", [](std::string& b) { setField(b, 16, 1000); }, false},
        TrailerCase{"OffsetSizeZero", [](std::string& b) { b[b.size() - 32 + 6] = 0; }, false},
        TrailerCase{"OffsetSizeAboveEight", [](std::string& b) { b[b.size() - 32 + 6] = 9; },
                    false},
        // libplist writes one-byte offsets for a list this small: the first object's is set.
        TrailerCase{"ObjectPastTheOffsetTable",
                    [](std::string& b) { b[std::uint8_t(b[b.size() - 1])] = char(0xFF); }, false},
        TrailerCase{"ObjectInsideTheHeader",
                    [](std::string& b) { b[std::uint8_t(b[b.size() - 1])] = 2; }, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BinaryPlistTrailerOther, XmlAndShortInputPass) {
  EXPECT_TRUE(hasSoundBinaryTrailer("<?xml version=\"1.0\"?><plist><dict/></plist>"));
  EXPECT_TRUE(hasSoundBinaryTrailer("bplist00"));
}

}  // namespace
}  // namespace kolvex::platform
