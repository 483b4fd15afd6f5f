#include "platform/process/LoaderArguments.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kolvex::platform {
namespace {

using Words = std::vector<std::string>;

// The program the loader runs and the arguments it hands it, as the loader reads its own words.
TEST(LoaderArgumentsTest, ProgramAndItsArguments) {
  struct Case {
    Words arguments;
    std::optional<Words> program;
  };
  const std::vector<Case> cases{
      {{"/lib64/ld-linux-x86-64.so.2", "/opt/game/game", "60"}, Words{"/opt/game/game", "60"}},
      {{"ld.so", "--library-path", "/opt/lib", "--inhibit-cache", "game", "--help"},
       Words{"game", "--help"}},
      {{"ld.so", "--preload", "a.so", "--audit", "b.so", "--inhibit-rpath", "c", "python3",
        "notes.py"},
       Words{"python3", "notes.py"}},
      {{"ld.so", "--argv0", "snake", "/usr/bin/python3", "notes.py"}, Words{"snake", "notes.py"}},
      {{"ld.so", "--glibc-hwcaps-mask", "x86-64-v3", "--glibc-hwcaps-prepend", "v2", "-odd"},
       Words{"-odd"}},
      {{"ld.so", "--list", "/opt/game/game"}, std::nullopt},
      {{"ld.so", "--verify", "/opt/game/game"}, std::nullopt},
      {{"ld.so", "--version"}, std::nullopt},
      {{"ld.so", "--library-path"}, std::nullopt},
      {{"ld.so"}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.empty() ? "" : c.arguments.back());
    EXPECT_EQ(loadedProgramArguments(c.arguments), c.program);
  }
}

}  // namespace
}  // namespace kolvex::platform
