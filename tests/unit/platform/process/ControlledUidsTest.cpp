#include "platform/process/ControlledUids.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kolvex::platform {
namespace {

// /etc/subuid is read as hostile input: only well-formed lines of the user count.
TEST(ControlledUidsTest, ParsesTheUsersSubordinateRanges) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<UidRange> ranges;
  };
  const std::vector<Case> cases{
      {"by name", "alice:100000:65536\n", {{100000, 65536}}},
      {"by user ID", "1000:100000:65536", {{100000, 65536}}},
      {"two ranges among others' lines",
       "bob:165536:65536\nalice:100000:10\nalice:300000:5\n",
       {{100000, 10}, {300000, 5}}},
      {"another user only", "bob:100000:65536\n", {}},
      {"a name that only begins with the user's", "alicex:100000:65536\nalic:1:2\n", {}},
      {"empty count", "alice:100000:0\n", {}},
      {"past the last user ID", "alice:4294967295:1\nalice:4294900000:100000\n", {}},
      {"up to the last valid user ID", "alice:4294967294:1\n", {{4294967294U, 1}}},
      {"not numbers", "alice:1e5:10\nalice: 100000:10\nalice:-1:10\nalice:100000:0x10\n", {}},
      {"too many or too few fields", "alice:100000:10:x\nalice:100000\nalice\n", {}},
      {"empty name", ":100000:10\n", {}},
      {"number too long", "alice:00000000000100000:10\n", {}},
      {"carriage return", "alice:100000:10\r\n", {}},
      {"no line feed at the end, binary before",
       std::string("\0\xff\n", 3) + "alice:5000:2",
       {{5000, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(parseSubordinateIds(c.text, "alice", 1000), c.ranges);
  }
  std::string many;
  for (int i = 0; i < 100; ++i) many += "alice:" + std::to_string(100000 + i * 10) + ":10\n";
  EXPECT_EQ(parseSubordinateIds(many, "alice", 1000).size(), 64U);
}

TEST(ControlledUidsTest, AProcessIsTheOwnersByAnyIdTheOwnerControls) {
  const ControlledUids controlled{.owner = 1000, .subordinate = {{100000, 10}, {0, 2000}}};
  struct Case {
    const char* what;
    std::uint32_t real;
    std::uint32_t effective;
    std::vector<std::uint32_t> namespaceOwners;
    bool owners;
  };
  const std::vector<Case> cases{
      {"the owner", 1000, 1000, {}, true},
      {"the owner as real user", 1000, 0, {}, true},
      {"the owner as effective user", 5, 1000, {}, true},
      {"first subordinate ID", 100000, 100000, {}, true},
      {"last subordinate ID", 100009, 100009, {}, true},
      {"one past the range", 100010, 100010, {}, false},
      {"a system user inside a range that reaches down to 0", 999, 999, {}, false},
      {"an ordinary user inside that range", 1500, 1500, {}, true},
      {"another user", 2000, 2000, {}, false},
      {"in the owner's namespace", 2000, 2000, {1000}, true},
      {"nested below a subordinate ID's namespace", 2000, 2000, {2001, 100003}, true},
      {"in another user's namespace", 2000, 2000, {2001}, false},
      {"root, whatever namespace", 0, 0, {1000}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(controlled.controlsProcess(c.real, c.effective, c.namespaceOwners), c.owners);
  }
  EXPECT_FALSE(ControlledUids{}.controls(0)) << "a block without an owner controls nobody";
}

}  // namespace
}  // namespace kolvex::platform
