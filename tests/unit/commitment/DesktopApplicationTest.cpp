#include "commitment/DesktopApplication.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "commitment/FocusApplicationPolicy.hpp"

namespace kolvex::DesktopApplication {
namespace {

TEST(DesktopApplicationTest, DesktopFileIds) {
  // Steam names its games' entries after the games; the desktop shows them all the same.
  for (const char* id : {"org.mozilla.firefox", "firefox-esr", "spotify_spotify", "a", "Portal 2",
                         "Half-Life: Alyx", "caf\xC3\xA9"}) {
    EXPECT_TRUE(isDesktopFileId(id)) << id;
  }
  for (const std::string& id : {std::string(), std::string(256, 'a'), std::string("kde/konsole"),
                                std::string("a\nb"), std::string("a\tb"), std::string("a\x7F"),
                                std::string("caf\xC3"), std::string("\xFF\xFE")}) {
    EXPECT_FALSE(isDesktopFileId(id)) << id;
  }
  EXPECT_TRUE(isDesktopFileId(std::string(255, 'a')));

  struct Case {
    const char* path;
    std::optional<std::string> id;
  };
  for (const Case& c :
       {Case{"/usr/share/applications/org.gnome.Terminal.desktop", "org.gnome.Terminal"},
        Case{"/usr/share/applications/kde4/konsole.desktop", "kde4-konsole"},
        Case{"/usr/share/applications/./a/../b.desktop", "b"},
        Case{"/usr/share/applications/../b.desktop", std::nullopt},
        Case{"/usr/share/applications/b.txt", std::nullopt},
        Case{"/usr/share/applications/.desktop", std::nullopt},
        Case{"/usr/share/applications", std::nullopt}}) {
    EXPECT_EQ(desktopFileId(c.path, "/usr/share/applications"), c.id) << c.path;
  }
}

TEST(DesktopApplicationTest, ProgramWordOfExec) {
  using Words = std::vector<std::string>;
  struct Case {
    Words exec;
    std::optional<std::string> program;
  };
  for (const Case& c :
       {Case{{"/opt/game/game", "%U"}, "/opt/game/game"}, Case{{"firefox", "%u"}, "firefox"},
        Case{{"env", "-i", "--unset=X", "A=1", "B=", "/opt/game/game"}, "/opt/game/game"},
        Case{{"/usr/bin/env", "LANG=C", "python3", "x.py"}, "python3"},
        Case{{"env", "A=1"}, std::nullopt}, Case{{}, std::nullopt}}) {
    EXPECT_EQ(programWord(c.exec), c.program);
  }
}

TEST(DesktopApplicationTest, ProtectedIdentifiersInBothForms) {
  const auto& protectedIds = FocusApplicationPolicy::protectedBundleIdentifiers();
  for (const char* id :
       {"com.orvane.kolvexapp", "com.apple.keychainaccess", "org.gnome.Shell", "org.gnome.Terminal",
        "gnome-terminal", "org.gnome.Console", "org.gnome.SystemMonitor", "gnome-system-monitor",
        "org.gnome.Settings", "gnome-control-center", "org.kde.plasmashell", "org.kde.konsole",
        "org.kde.plasma-systemmonitor", "org.kde.systemsettings", "systemsettings",
        "xfce4-terminal", "xfce4-taskmanager", "xfce-settings-manager", "xterm"}) {
    EXPECT_TRUE(protectedIds.contains(id)) << id;
  }
  for (const char* location :
       {"/usr/libexec/kolvex/pfctl", "/usr/lib/systemd/systemd", "/System/Library/x"}) {
    EXPECT_TRUE(FocusApplicationPolicy::isProtectedLocation(location)) << location;
  }
  EXPECT_FALSE(FocusApplicationPolicy::isProtectedLocation("/usr/libexec/kolvexx/tool"));
}

}  // namespace
}  // namespace kolvex::DesktopApplication
