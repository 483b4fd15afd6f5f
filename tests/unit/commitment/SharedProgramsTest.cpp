/*
 * Checks how the path of a program is sorted into one kind: shell, interpreter, launcher,
 * protected program or none. A table of paths runs through kindOf, and the predicates
 * isInterpreter, isShared and isProtected are then asked about a few programs of kinds that the
 * table covers. Several rows form near pairs, so a rule that looks at the file name alone, or at
 * the directory alone, fails on one of them.
 */
#include "commitment/SharedPrograms.hpp"

#include <gtest/gtest.h>

namespace kolvex::SharedPrograms {
namespace {

// Protection needs both the place and the name: /usr/bin/Xwayland is protected,
// /home/ann/bin/Xwayland is not, and /usr/bin/firefox lies in the right place under a name that
// does not count. A shared first word is not enough either, as gnome-shell is protected and
// gnome-mines is none.
TEST(SharedProgramsTest, KindOfEachProgram) {
  struct Case {
    const char* path;
    Kind kind;
  };
  // The row perl5.36 has no directory, so a path without a slash must be taken as the file name
  // itself.
  for (const Case& c : {
           // Shared wherever they lie, version digits ignored.
           Case{"/bin/bash", Kind::shell},
           Case{"/usr/bin/dash", Kind::shell},
           Case{"/usr/bin/python3.11", Kind::interpreter},
           Case{"/home/ann/conda/bin/python3", Kind::interpreter},
           Case{"perl5.36", Kind::interpreter},
           Case{"/usr/lib/jvm/bin/java", Kind::interpreter},
           Case{"/usr/bin/flatpak", Kind::launcher},
           Case{"/usr/bin/env", Kind::launcher},
           Case{"/usr/bin/gio", Kind::launcher},
           Case{"/usr/bin/sudo", Kind::launcher},
           // Session and system programs, by their place below /usr.
           Case{"/usr/bin/dbus-daemon", Kind::protectedProgram},
           Case{"/usr/bin/dbus-broker-launch", Kind::protectedProgram},
           Case{"/usr/bin/Xwayland", Kind::protectedProgram},
           Case{"/usr/lib/xorg/Xorg", Kind::protectedProgram},
           Case{"/usr/bin/gnome-shell", Kind::protectedProgram},
           Case{"/usr/bin/kwin_wayland", Kind::protectedProgram},
           Case{"/usr/bin/xfwm4", Kind::protectedProgram},
           Case{"/usr/bin/sway", Kind::protectedProgram},
           Case{"/usr/libexec/gnome-session-binary", Kind::protectedProgram},
           Case{"/usr/bin/ksmserver", Kind::protectedProgram},
           Case{"/usr/bin/pipewire-pulse", Kind::protectedProgram},
           Case{"/usr/bin/wireplumber", Kind::protectedProgram},
           Case{"/usr/bin/pulseaudio", Kind::protectedProgram},
           Case{"/usr/libexec/xdg-desktop-portal-gtk", Kind::protectedProgram},
           Case{"/usr/libexec/at-spi-bus-launcher", Kind::protectedProgram},
           Case{"/usr/libexec/gvfsd-fuse", Kind::protectedProgram},
           Case{"/usr/libexec/polkit-gnome-authentication-agent-1", Kind::protectedProgram},
           Case{"/usr/bin/ibus-daemon", Kind::protectedProgram},
           Case{"/usr/bin/fcitx5", Kind::protectedProgram},
           Case{"/usr/lib/systemd/systemd", Kind::protectedProgram},
           Case{"/usr/bin/tarnlock", Kind::protectedProgram},
           Case{"/usr/local/bin/tarnlock", Kind::protectedProgram},
           Case{"/usr/bin/kolvex", Kind::protectedProgram},
           Case{"/usr/libexec/kolvex/KolvexBlocker", Kind::protectedProgram},
           // A user's own file named like a session program is the user's program.
           Case{"/home/ann/bin/Xwayland", Kind::none},
           Case{"/opt/game/game", Kind::none},
           Case{"/usr/bin/firefox", Kind::none},
           Case{"/usr/bin/gnome-mines", Kind::none},
       }) {
    // All rows share this line, so the path is added to tell which one failed.
    EXPECT_EQ(kindOf(c.path), c.kind) << c.path;
  }
  EXPECT_TRUE(isInterpreter("/usr/bin/python3"));
  EXPECT_FALSE(isInterpreter("/usr/bin/env"));
  // A launcher counts as shared without being an interpreter.
  EXPECT_TRUE(isShared("/usr/bin/env"));
  EXPECT_TRUE(isProtected("/usr/bin/dbus-daemon"));
  EXPECT_FALSE(isProtected("/usr/bin/python3"));
}

}  // namespace
}  // namespace kolvex::SharedPrograms
