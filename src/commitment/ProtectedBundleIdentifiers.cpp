// The applications that can never be blocked, by identifier: a table kept apart from the
// policy's rules, so that it is read, and grown, on its own.
#include <string>
#include <unordered_set>

#include "commitment/FocusApplicationPolicy.hpp"

namespace kolvex::FocusApplicationPolicy {

const std::unordered_set<std::string>& protectedBundleIdentifiers() {
  static const std::unordered_set<std::string> identifiers{
      // The companion application and this service.
      "com.orvane.kolvexapp",
      "com.orvane.kolvexapp.blocker",
      // The macOS desktop, its settings, terminal, process monitor and security agents.
      "com.apple.finder",
      "com.apple.dock",
      "com.apple.systempreferences",
      "com.apple.SystemSettings",
      "com.apple.systemuiserver",
      "com.apple.loginwindow",
      "com.apple.Terminal",
      "com.apple.ActivityMonitor",
      "com.apple.SecurityAgent",
      "com.apple.keychainaccess",
      // The Linux desktops' own shells and session programs: closing them ends the session.
      "org.gnome.Shell",
      "gnome-shell",
      "org.gnome.SessionManager",
      "gnome-session",
      "org.kde.plasmashell",
      "plasmashell",
      "org.kde.ksmserver",
      "org.kde.kwin",
      "kwin",
      "xfce4-session",
      "xfce4-panel",
      "xfdesktop",
      "xfwm4",
      // Terminals: the way to look at and repair the machine.
      "org.gnome.Terminal",
      "gnome-terminal",
      "org.gnome.Console",
      "kgx",
      "org.kde.konsole",
      "konsole",
      "xfce4-terminal",
      "xterm",
      "uxterm",
      // System monitors: the way to see and end what runs.
      "org.gnome.SystemMonitor",
      "gnome-system-monitor",
      "org.kde.plasma-systemmonitor",
      "plasma-systemmonitor",
      "org.kde.ksysguard",
      "xfce4-taskmanager",
      // Settings programs: the way to manage the machine.
      "org.gnome.Settings",
      "gnome-control-center",
      "org.kde.systemsettings",
      "systemsettings",
      "xfce-settings-manager",
      "xfce4-settings-manager",
  };
  return identifiers;
}

}  // namespace kolvex::FocusApplicationPolicy
