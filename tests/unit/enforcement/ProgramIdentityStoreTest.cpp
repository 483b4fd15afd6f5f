#include "enforcement/ProgramIdentityStore.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace kolvex {
namespace {

using platform::ContentDigest;
using platform::FileVersion;
using platform::OpenedFile;

// Answers the digest the test set, and counts how often it was asked.
class CountingDigester final : public platform::ContentDigester {
 public:
  // The descriptor is ignored, so the tests can pass opened files whose descriptor is -1. The
  // method is const, hence the mutable counter.
  std::optional<ContentDigest> digest(int) const override {
    ++calls;
    return next;
  }
  mutable int calls = 0;
  // Setting this to nullopt makes the digest fail.
  std::optional<ContentDigest> next = ContentDigest{1};
};

// The device is always 8, so the inode alone tells files apart. A different `modified` with the
// same inode stands for the same file after a change.
FileVersion version(std::uint64_t inode, std::uint64_t size, std::int64_t modified = 1) {
  return FileVersion{.file = {.device = 8, .inode = inode},
                     .size = size,
                     .modifiedNanoseconds = modified,
                     .changedNanoseconds = modified};
}

class ProgramIdentityStoreTest : public ::testing::Test {
 protected:
  // Whether the file at `at` is known; counts the opens the store asked for.
  bool known(const FileVersion& at) {
    // The store gets a callback instead of an opened file, so a lookup settled by inode, size or
    // cache leaves `opens` as it was.
    return store.contains(at, [&] {
      ++opens;
      return std::optional<OpenedFile>(OpenedFile(-1, at));
    });
  }

  // Declared before the store, which is given its address, so that it is built first and destroyed
  // last.
  CountingDigester digester;
  ProgramIdentityStore store{&digester};
  int opens = 0;
};

TEST_F(ProgramIdentityStoreTest, KnownByFileThenByContentOnASizeMatchOnce) {
  store.reset(1000);
  ASSERT_TRUE(store.add(OpenedFile(-1, version(1, 20'000'000))));
  EXPECT_EQ(digester.calls, 1);

  struct Case {
    const char* what;
    FileVersion file;
    ContentDigest digest;
    bool known;
    int digests;  // digests computed for it
  };
  const Case cases[] = {
      {"the program itself, renamed or moved", version(1, 20'000'000, 9), ContentDigest{7}, true,
       0},
      {"a copy", version(2, 20'000'000), ContentDigest{1}, true, 1},
      {"the copy again: its digest is cached", version(2, 20'000'000), ContentDigest{7}, true, 0},
      {"the copy written to since", version(2, 20'000'000, 5), ContentDigest{7}, false, 1},
      {"another program of the same size", version(3, 20'000'000), ContentDigest{9}, false, 1},
      {"another program of another size", version(4, 1234), ContentDigest{1}, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    digester.next = c.digest;
    const int before = digester.calls;
    EXPECT_EQ(known(c.file), c.known);
    EXPECT_EQ(digester.calls - before, c.digests);
  }
  EXPECT_EQ(opens, 3) << "a file is opened only when its digest is needed";
}

// What the scan's digests may cost on the service queue: a file past the size bound is known by
// its size alone, and past the bytes of one second the rest of a flood of same-size copies
// counts as copies unread, until the next second. A leased file of that size counts too.
TEST(ProgramIdentityStoreBudget, LargeFilesAndFloodsAreClosedUnread) {
  CountingDigester digester;
  std::int64_t second = 100;
  ProgramIdentityStore store(&digester, [&second] { return second; });
  store.reset(1000);
  constexpr std::uint64_t kLarge = ProgramIdentityStore::kMaxDigestBytes + 1;
  ASSERT_TRUE(store.add(OpenedFile(-1, version(1, kLarge))));
  EXPECT_EQ(digester.calls, 0) << "a large program is known by its size";
  EXPECT_TRUE(store.contains(OpenedFile(-1, version(2, kLarge))));
  EXPECT_EQ(digester.calls, 0);

  constexpr std::uint64_t kSize = 16 << 20;
  ASSERT_TRUE(store.add(OpenedFile(-1, version(3, kSize))));
  const int before = digester.calls;
  digester.next = ContentDigest{9};  // none of them is a copy
  constexpr int kWithin = ProgramIdentityStore::kDigestBytesPerSecond / kSize;
  for (int i = 0; i < kWithin; ++i) {
    EXPECT_FALSE(store.contains(OpenedFile(-1, version(10 + i, kSize)))) << i;
  }
  EXPECT_EQ(digester.calls - before, kWithin);
  EXPECT_TRUE(store.contains(OpenedFile(-1, version(100, kSize)))) << "past the second's bytes";
  EXPECT_EQ(digester.calls - before, kWithin);
  ++second;
  EXPECT_FALSE(store.contains(OpenedFile(-1, version(100, kSize)))) << "read in the next second";
  EXPECT_EQ(digester.calls - before, kWithin + 1);
  EXPECT_TRUE(store.contains(OpenedFile::unreadable(version(101, kSize)))) << "leased";
  EXPECT_FALSE(store.contains(OpenedFile::unreadable(version(102, 1234)))) << "another size";
}

TEST_F(ProgramIdentityStoreTest, SnapshotsStayAsTheyWere) {
  EXPECT_EQ(store.snapshot(), nullptr);
  store.reset(1000);
  EXPECT_EQ(store.snapshot(), nullptr) << "no identities yet";
  store.add(OpenedFile(-1, version(1, 10)));
  const auto first = store.snapshot();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->owner, 1000u);
  // A single add fills all three sets: files, sizes, and contents, where size and digest go
  // together.
  EXPECT_TRUE(first->files.contains(version(1, 10).file));
  EXPECT_TRUE(first->sizes.contains(10));
  EXPECT_TRUE(first->contents.contains({.size = 10, .digest = ContentDigest{1}}));

  digester.next = ContentDigest{2};
  store.add(OpenedFile(-1, version(2, 20)));
  EXPECT_EQ(first->files.size(), 1u) << "a snapshot handed out never changes";
  EXPECT_EQ(store.snapshot()->files.size(), 2u);
  store.clear();
  EXPECT_EQ(store.snapshot(), nullptr);
}

// Without a digester, or when the digest fails, a program is still known by its file.
TEST_F(ProgramIdentityStoreTest, FileAloneWithoutAContentDigest) {
  ProgramIdentityStore byFile(nullptr);
  byFile.reset(1000);
  byFile.add(OpenedFile(-1, version(1, 10)));
  EXPECT_TRUE(byFile.contains(OpenedFile(-1, version(1, 10))));
  // The size of 10 matches, but without a digest that isn't enough.
  EXPECT_FALSE(byFile.contains(OpenedFile(-1, version(2, 10))));

  store.reset(1000);
  digester.next = std::nullopt;
  store.add(OpenedFile(-1, version(1, 10)));
  EXPECT_TRUE(store.contains(OpenedFile(-1, version(1, 10))));
  EXPECT_FALSE(store.contains(OpenedFile(-1, version(2, 10))));
}

}  // namespace
}  // namespace kolvex
