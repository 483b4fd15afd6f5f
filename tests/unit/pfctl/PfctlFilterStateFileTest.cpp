#include "pfctl/FilterStateFile.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/TempDir.hpp"

namespace kolvex::pf {
namespace {

namespace fs = std::filesystem;

TEST(PfFilterStateFile, CreatesAPrivateDirectoryAndKeepsTheState) {
  test::TempDir temp;
  const fs::path directory = temp / "kolvex-pf";
  const FilterState state{"anchor \"com.apple/*\"\n", {{"com.apple/x", {"192.0.2.1"}}}, {5}};
  {
    Result<FilterStateFile> store = FilterStateFile::open(directory);
    ASSERT_TRUE(store) << store.error().message;
    EXPECT_EQ(store->load(), FilterState{});
    ASSERT_TRUE(store->save(state));
  }
  EXPECT_EQ(fs::status(directory).permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(directory / "state.json").permissions(),
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_FALSE(fs::exists(directory / "state.json.new"));
  Result<FilterStateFile> reopened = FilterStateFile::open(directory);
  ASSERT_TRUE(reopened);
  EXPECT_EQ(reopened->load(), state);
}

TEST(PfFilterStateFile, RefusesADirectoryOthersCanReach) {
  test::TempDir temp;
  for (const fs::perms extra : {fs::perms::group_read, fs::perms::others_exec}) {
    const fs::path directory = temp / "kolvex-pf";
    fs::create_directory(directory);
    fs::permissions(directory, fs::perms::owner_all | extra);
    const Result<FilterStateFile> store = FilterStateFile::open(directory);
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error().message,
              "pfctl: " + directory.string() + " is not a private directory");
    fs::remove(directory);
  }
}

TEST(PfFilterStateFile, RefusesASymbolicLinkInPlaceOfTheDirectory) {
  test::TempDir temp;
  fs::create_directory(temp / "elsewhere");
  fs::permissions(temp / "elsewhere", fs::perms::owner_all);
  fs::create_directory_symlink(temp / "elsewhere", temp / "kolvex-pf");
  EXPECT_FALSE(FilterStateFile::open(temp / "kolvex-pf"));
}

TEST(PfFilterStateFile, ReportsADamagedStateFile) {
  test::TempDir temp;
  const fs::path directory = temp / "kolvex-pf";
  ASSERT_TRUE(FilterStateFile::open(directory));
  test::writeFile(directory / "state.json", "{\"mainRuleSet\":");
  const Result<FilterState> state = FilterStateFile::open(directory)->load();
  ASSERT_FALSE(state);
  EXPECT_TRUE(state.error().message.starts_with("pfctl: damaged state")) << state.error().message;
}

}  // namespace
}  // namespace kolvex::pf
