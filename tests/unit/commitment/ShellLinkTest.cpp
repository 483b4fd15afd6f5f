#include "commitment/ShellLink.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/ShellLinkBytes.hpp"

namespace kolvex::ShellLink {
namespace {

TEST(ShellLinkTest, TheWindowsPathALinkLeadsTo) {
  const std::string link = test::shellLinkBytes("C:\\Game\\game.exe");
  const auto changed = [&link](std::size_t at, char byte) {
    std::string bytes = link;
    bytes[at] = byte;
    return bytes;
  };
  // The link information starts after the header (0x4C) and the item ID list (2 + 4 bytes).
  constexpr std::size_t kInfo = 0x4C + 6;
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<std::string> target;
  };
  const std::vector<Case> cases{
      {"a link", link, "C:\\Game\\game.exe"},
      {"with a common suffix", test::shellLinkBytes("C:\\Game\\", "game.exe"),
       "C:\\Game\\game.exe"},
      {"cut in its link information", link.substr(0, link.size() - 4), std::nullopt},
      {"cut in its header", link.substr(0, 40), std::nullopt},
      {"another header size", changed(0, 0x4D), std::nullopt},
      {"another class", changed(4, 0x02), std::nullopt},
      {"no link information", changed(20, 0x01), std::nullopt},
      {"an item ID list past the end", changed(0x4C + 1, 0x7F), std::nullopt},
      {"a base path offset past the information", changed(kInfo + 16, 0x7F), std::nullopt},
      {"no local base path", changed(kInfo + 8, 0x02), std::nullopt},
      {"a path without its end", changed(link.size() - 2, 'a').replace(link.size() - 1, 1, "a"),
       std::nullopt},
      {"a control character", test::shellLinkBytes("C:\\a\nb.exe"), std::nullopt},
      {"nothing", "", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(targetOf(c.bytes), c.target) << c.name;
}

}  // namespace
}  // namespace kolvex::ShellLink
