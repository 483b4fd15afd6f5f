#include "service/PeerPersons.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/TempDir.hpp"

namespace kolvex {
namespace {

std::optional<std::uint32_t> named(std::string_view name) {
  if (name == "alice") return 1000;
  if (name == "bob") return 1001;
  return std::nullopt;
}

TEST(PeerPersons, ParsesNamedAndNumberedRangesAndLeavesOutTheRest) {
  using Range = PeerPersons::Range;
  struct Case {
    const char* name;
    const char* text;
    std::vector<Range> ranges;
  };
  const Case cases[] = {
      {"named", "alice:100000:65536\n", {{100000, 65536, 1000}}},
      {"numbered, no final newline", "1001:165536:65536", {{165536, 65536, 1001}}},
      {"both", "alice:100000:10\nbob:100010:10\n", {{100000, 10, 1000}, {100010, 10, 1001}}},
      {"an unknown name", "carol:100000:10\n", {}},
      {"an empty name", ":100000:10\n", {}},
      {"no count", "alice:100000\n", {}},
      {"a zero count", "alice:100000:0\n", {}},
      {"past the last user ID", "alice:4294967290:10\n", {}},
      {"not numbers", "alice:x:10\nalice:10:-1\n", {}},
      {"garbage between", "alice:1:1\n\n###\nbob:2:2\n", {{1, 1, 1000}, {2, 2, 1001}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PeerPersons::parse(c.text, named), c.ranges) << c.name;
  }
}

TEST(PeerPersons, ASubordinateIdIsItsUsersAndTheFileIsReadAgainWhenItChanges) {
  test::TempDir dir;
  const auto path = dir / "subuid";
  PeerPersons persons(path);
  EXPECT_EQ(persons.personOf(100005, 0), 100005u) << "no file: every ID is its own";
  test::writeFile(path, "1000:100000:65536\n");
  if (::geteuid() != 0) GTEST_SKIP() << "only root's file counts";
  EXPECT_EQ(persons.personOf(100005, 0), 1000u);
  EXPECT_EQ(persons.personOf(165535, 0), 1000u);
  EXPECT_EQ(persons.personOf(165536, 0), 165536u);
  EXPECT_EQ(persons.personOf(1000, 0), 1000u);
  test::writeFile(path, "1001:100000:10\n");
  EXPECT_EQ(persons.personOf(100005, 0), 1001u);
  EXPECT_EQ(persons.personOf(100010, 0), 100010u);
}

}  // namespace
}  // namespace kolvex
