#include <gtest/gtest.h>

#include <map>

#include "platform/exec/ExecGateDecider.hpp"

namespace kolvex::platform {
namespace {

constexpr std::uint32_t kOwner = 4711;
constexpr std::uint32_t kOther = 4712;

// Descriptors stand for files: the fake digest of descriptor N is N repeated.
ContentDigest digestNumber(int n) {
  ContentDigest digest{};
  digest.fill(static_cast<std::uint8_t>(n));
  return digest;
}

FileVersion version(std::uint64_t inode, std::uint64_t size, std::int64_t modified = 1) {
  return {.file = {.device = 8, .inode = inode}, .size = size, .modifiedNanoseconds = modified};
}

ProgramIdentities block() {
  ProgramIdentities identities;
  identities.owner = kOwner;
  identities.subordinate = {{200000, 65536}};
  identities.files.insert({8, 100});
  identities.contents.insert({5000, digestNumber(7)});
  identities.sizes.insert(5000);
  return identities;
}

class ExecGateDeciderTest : public ::testing::Test {
 protected:
  ExecGateDecider decider(std::size_t cacheLimit = 4096, std::uint64_t digestLimit = 1 << 20) {
    return ExecGateDecider(
        [this](int fd) -> std::optional<ContentDigest> {
          ++digests[fd];
          if (fd < 0) return std::nullopt;
          return digestNumber(fd);
        },
        [this](int pid) -> std::optional<ExecCaller> {
          ++callerReads;
          const auto found = callers.find(pid);
          if (found == callers.end()) return std::nullopt;
          return found->second;
        },
        cacheLimit, digestLimit,
        [this](int pid) {
          const auto found = namespaceOwners.find(pid);
          return found == namespaceOwners.end() ? std::vector<std::uint32_t>{} : found->second;
        });
  }

  std::map<int, std::vector<std::uint32_t>> namespaceOwners = {
      {6, {kOwner}}, {7, {kOther, 200001}}, {8, {kOther}}, {9, {kOwner}}};

  std::map<int, int> digests;
  int callerReads = 0;
  std::map<int, ExecCaller> callers = {
      {1, {kOwner, kOwner}}, {2, {kOther, kOther}}, {3, {kOwner, kOther}}, {4, {kOther, kOwner}},
      {5, {200000, 200000}}, {6, {kOther, kOther}}, {7, {kOther, kOther}}, {8, {kOther, kOther}},
      {9, {0, 0}},           {10, {265536, 265536}}};
};

TEST_F(ExecGateDeciderTest, DeniesOnlyTheBlocksProgramsToItsOwner) {
  struct Case {
    const char* name;
    FileVersion file;
    int fd;
    int pid;
    bool deny;
  };
  const Case cases[] = {
      {"the program's file, the owner", version(100, 1234), 9, 1, true},
      {"a copy (same content), the owner", version(200, 5000), 7, 1, true},
      {"same size, other content, the owner", version(201, 5000), 6, 1, false},
      {"other size, the owner", version(202, 4999), 7, 1, false},
      {"the program's file, another user", version(100, 1234), 9, 2, false},
      {"a copy, another user", version(200, 5000), 7, 2, false},
      {"the owner as real user only", version(100, 1234), 9, 3, true},
      {"the owner as effective user only", version(100, 1234), 9, 4, true},
      {"a subordinate user ID of the owner", version(100, 1234), 9, 5, true},
      {"one past the subordinate range", version(100, 1234), 9, 10, false},
      {"in a user namespace the owner created", version(100, 1234), 9, 6, true},
      {"nested in one a subordinate user ID created", version(100, 1234), 9, 7, true},
      {"in another user's namespace", version(100, 1234), 9, 8, false},
      {"root in the owner's namespace", version(100, 1234), 9, 9, false},
      {"a process that is gone", version(100, 1234), 9, 99, false},
      {"a digest that fails", version(203, 5000), -1, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto subject = decider();
    EXPECT_EQ(subject.shouldDeny(block(), c.file, c.fd, c.pid), c.deny);
  }
}

TEST_F(ExecGateDeciderTest, NeverDeniesForABlockWithoutAnOwner) {
  auto identities = block();
  identities.owner = 0;
  callers[5] = {0, 0};
  auto subject = decider();
  EXPECT_FALSE(subject.shouldDeny(identities, version(100, 1234), 9, 5));
}

TEST_F(ExecGateDeciderTest, LooksAtTheCallerOnlyForTheBlocksPrograms) {
  auto subject = decider();
  EXPECT_FALSE(subject.shouldDeny(block(), version(300, 4999), 3, 2));
  EXPECT_FALSE(subject.shouldDeny(block(), version(301, 5000), 4, 2));
  EXPECT_EQ(callerReads, 0) << "another user's programs cost no read of /proc";
  EXPECT_EQ(digests[3], 0) << "a size of no identity is never digested";
}

TEST_F(ExecGateDeciderTest, DigestsEachFileVersionOnce) {
  auto subject = decider(/*cacheLimit=*/2);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(subject.shouldDeny(block(), version(200, 5000), 7, 1));
  EXPECT_EQ(digests[7], 1);
  // Changed in place: a new version, digested again.
  EXPECT_FALSE(subject.shouldDeny(block(), version(200, 5000, 2), 6, 1));
  EXPECT_EQ(digests[6], 1);
  // A failed digest is not kept: the next exec tries again.
  EXPECT_FALSE(subject.shouldDeny(block(), version(203, 5000), -1, 1));
  EXPECT_FALSE(subject.shouldDeny(block(), version(203, 5000), -1, 1));
  EXPECT_EQ(digests[-1], 2);
  EXPECT_EQ(subject.cacheSize(), 2u);
  // Past the limit the cache starts over rather than growing.
  EXPECT_FALSE(subject.shouldDeny(block(), version(204, 5000), 5, 1));
  EXPECT_EQ(subject.cacheSize(), 1u);
}

TEST_F(ExecGateDeciderTest, LeavesFilesPastTheDigestLimitToTheScan) {
  auto identities = block();
  identities.sizes.insert(1 << 21);
  identities.contents.insert({1 << 21, digestNumber(7)});
  auto subject = decider(4096, /*digestLimit=*/1 << 20);
  EXPECT_FALSE(subject.shouldDeny(identities, version(205, 1 << 21), 7, 1));
  EXPECT_EQ(digests[7], 0);
  EXPECT_TRUE(subject.shouldDeny(identities, version(100, 1 << 21), 7, 1)) << "by its file";
}

}  // namespace
}  // namespace kolvex::platform
