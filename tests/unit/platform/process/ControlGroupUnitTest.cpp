#include "platform/process/linux/ControlGroupUnit.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kolvex::platform::cgroup {
namespace {

// Unit names as desktops, Flatpak and Snap write them, against the IDs they name.
TEST(ControlGroupUnitTest, UnitNamesAgainstTheirApplications) {
  struct Case {
    const char* unit;
    std::vector<std::string> desktopIds;
    std::optional<std::string> snap;
  };
  const std::vector<Case> cases{
      {"app-gnome-org.mozilla.firefox-3456.scope",
       {"gnome-org.mozilla.firefox", "org.mozilla.firefox"},
       {}},
      {"app-gnome-firefox\\x2desr-3456.scope", {"gnome-firefox-esr", "firefox-esr"}, {}},
      {"app-gnome-firefox-esr-3456.scope", {"gnome-firefox-esr", "firefox-esr"}, {}},
      {"app-flatpak-org.example.Chat-12345.scope",
       {"flatpak-org.example.Chat", "org.example.Chat"},
       {}},
      {"app-org.kde.konsole-6a8a3b5e6b4f4e0e8a0a1b2c3d4e5f60.scope", {"org.kde.konsole"}, {}},
      {"app-org.kde.dolphin@2f4a3c.service", {"org.kde.dolphin"}, {}},
      {"app-gnome-org.gnome.Nautilus@12.service",
       {"gnome-org.gnome.Nautilus", "org.gnome.Nautilus"},
       {}},
      {"app-kde-steam\\x2dgame@1.service", {"kde-steam-game", "steam-game"}, {}},
      {"snap.spotify.spotify-1e2fa3b4-5c6d-7e8f-9a0b-1c2d3e4f5a6b.scope", {}, "spotify"},
      {"snap.code_insiders.code-0a1b.scope", {}, "code_insiders"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.unit);
    const auto applications = applicationsOfUnit(c.unit);
    ASSERT_TRUE(applications.has_value());
    EXPECT_EQ(applications->desktopIds, c.desktopIds);
    EXPECT_EQ(applications->snap, c.snap);
  }
}

TEST(ControlGroupUnitTest, UnitsOfNoApplication) {
  for (const char* unit :
       {"session-2.scope", "user@1000.service", "app.slice", "vte-spawn-0b6f3c1e-2d4a.scope",
        "dbus.service", "init.scope", "app-.scope", "app-1234.scope", "snap..x-1.scope",
        "app-gnome-x.slice", ""}) {
    EXPECT_FALSE(applicationsOfUnit(unit).has_value()) << unit;
  }
}

TEST(ControlGroupUnitTest, UnifiedLineOfTheFile) {
  const std::string hybrid =
      "9:name=systemd:/user.slice/app-gnome-wrong-1.scope\n"
      "4:memory:/user.slice\n"
      "0::/user.slice/user-1000.slice/user@1000.service/app.slice/"
      "app-gnome-org.example.Game-4242.scope\n";
  const auto game = applicationsOfControlGroup(hybrid);
  ASSERT_TRUE(game);
  EXPECT_EQ(game->desktopIds.back(), "org.example.Game");

  // A group below the unit still belongs to it.
  const auto below =
      applicationsOfControlGroup("0::/user.slice/app-flatpak-org.example.Chat-7.scope/helpers\n");
  ASSERT_TRUE(below);
  EXPECT_EQ(below->desktopIds.back(), "org.example.Chat");

  for (const char* text : {"0::/\n", "0::/user.slice/user-1000.slice/session-3.scope\n",
                           "4:memory:/app-gnome-x-1.scope\n", ""}) {
    EXPECT_FALSE(applicationsOfControlGroup(text).has_value()) << text;
  }
}

TEST(ControlGroupUnitTest, Unescaping) {
  EXPECT_EQ(unescapeUnitName("a\\x2db\\x2Fc"), "a-b/c");
  EXPECT_EQ(unescapeUnitName("trailing\\x2"), "trailing\\x2");
  EXPECT_EQ(unescapeUnitName("\\xzz"), "\\xzz");
}

}  // namespace
}  // namespace kolvex::platform::cgroup
