#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/apps/linux/LinuxDesktopEntryReader.hpp"
#include "support/TempDir.hpp"

namespace kolvex::test {

// A tree of desktop entries as a Linux desktop has them, in a temporary directory:
//   usr/share/applications      the system's entries (root-owned)
//   home/.local/share/applications  the user's own
//   opt/game/{game,game-helper}   a native application with a helper beside it
//   opt/notes/notes.py          a script application run by python3
//   games/sol                   a game in a folder of the search path (as /usr/games), which the
//                               test process's own PATH lacks
//   bin/flatpak, bin/terminal   the Flatpak launcher, a protected terminal
//   flatpak/app/org.example.Chat/current/active, snap/spotify/current: installed Flatpak and Snap
// The programs are copies of sleep, each with bytes of its own appended, so that no two of them
// and no system program share a content.
struct DesktopFixture {
  static constexpr std::uint32_t kUser = 65534;

  TempDir dir;

  DesktopFixture() {
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
    std::filesystem::create_directories(systemApplications());
    std::filesystem::create_directories(homeApplications());
    std::filesystem::create_directories(dir / "opt" / "game");
    sleepProgram(game(), "game");
    sleepProgram(gameHelper(), "helper");
    // The desktop's library wants the launcher of an entry installed.
    std::filesystem::create_directories(dir / "bin");
    std::filesystem::copy_file("/usr/bin/true", dir / "bin" / "flatpak");
    sleepProgram(terminal(), "terminal");
    sleepProgram(dir / "games" / "sol", "sol");
    writeFile(notesScript(), "#!/usr/bin/python3\nimport time\ntime.sleep(3600)\n");
    deployFlatpak(dir / "flatpak", "org.example.Chat");
    std::filesystem::create_directories(dir / "snap" / "spotify" / "current");
    for (const auto& folder :
         {"home", "home/.local", "home/.local/share", "home/.local/share/applications", "opt",
          "opt/game", "opt/notes", "bin", "games"}) {
      std::filesystem::permissions(dir / folder, std::filesystem::perms(0755));
    }

    system("org.example.Game.desktop", entry("Game", game().string() + " %U"));
    home("notes.desktop", entry("Notes", "python3 " + notesScript().string()));
    system("org.example.Chat.desktop", entry("Chat", (dir / "bin" / "flatpak").string() +
                                                         " run --branch=stable org.example.Chat") +
                                           "X-Flatpak=org.example.Chat\n");
    system("spotify_spotify.desktop",
           entry("Spotify", "env BAMF_DESKTOP_FILE_HINT=x /snap/bin/spotify %U") +
               "X-SnapInstanceName=spotify\n");
    system("org.example.Hidden.desktop", entry("Hidden", game().string()) + "Hidden=true\n");
    system("org.example.Missing.desktop",
           entry("Missing", game().string()) + "TryExec=" + (dir / "nowhere").string() + "\n");
    system("org.example.Link.desktop",
           "[Desktop Entry]\nType=Link\nName=Link\nURL=https://example.com/\n");
    system("org.example.Gone.desktop", entry("Gone", (dir / "opt" / "gone").string()));
    system("org.example.EnvGame.desktop", entry("Env Game", "env -i LANG=C " + game().string()));
    system("kde/org.example.Nested.desktop", entry("Nested", game().string()));
    system("org.gnome.Terminal.desktop", entry("Terminal", terminal().string()));
    system("gnome-terminal.desktop", entry("Terminal", terminal().string()));
    writeFile(dir / "elsewhere" / "org.example.Game.desktop", entry("Game", game().string()));
  }

  // A program that sleeps for its first argument's seconds, with a content of its own.
  static void sleepProgram(const std::filesystem::path& path, const std::string& tag) {
    std::filesystem::create_directories(path.parent_path());
    std::filesystem::copy_file("/usr/bin/sleep", path);
    std::ofstream(path, std::ios::app | std::ios::binary) << "\n" << tag << "\n";
  }

  // What a Flatpak installation holds for a deployed application.
  static void deployFlatpak(const std::filesystem::path& installation, const std::string& id) {
    const auto active = installation / "app" / id / "current" / "active";
    std::filesystem::create_directories(active / "files");
    writeFile(active / "metadata", "[Application]\nname=" + id + "\n");
  }

  static std::string entry(const std::string& name, const std::string& exec) {
    return "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + exec + "\n";
  }

  void system(const std::string& relative, const std::string& content) {
    writeFile(systemApplications() / relative, content);
  }
  void home(const std::string& relative, const std::string& content) {
    writeFile(homeApplications() / relative, content);
  }

  std::filesystem::path systemApplications() const {
    return dir / "usr" / "share" / "applications";
  }
  std::filesystem::path homeDirectory() const { return dir / "home"; }
  std::filesystem::path homeApplications() const {
    return homeDirectory() / ".local" / "share" / "applications";
  }
  std::filesystem::path game() const { return dir / "opt" / "game" / "game"; }
  std::filesystem::path gameHelper() const { return dir / "opt" / "game" / "game-helper"; }
  std::filesystem::path terminal() const { return dir / "bin" / "terminal"; }
  std::filesystem::path notesScript() const { return dir / "opt" / "notes" / "notes.py"; }

  platform::DesktopLocations locations() const {
    const std::filesystem::path home = homeDirectory();
    return platform::DesktopLocations{
        .systemDirectories = {systemApplications()},
        .homeDirectories = {".local/share/applications"},
        .searchPath = {"/usr/bin", "/bin", dir / "games"},
        .homeSearchPath = {".local/bin", "bin"},
        .flatpakInstallations = {dir / "flatpak"},
        .homeFlatpakInstallation = ".local/share/flatpak",
        .snapRoot = dir / "snap",
        .homeOf = [home](std::uint32_t user) -> std::optional<std::filesystem::path> {
          if (user != kUser) return std::nullopt;
          return home;
        },
    };
  }
};

}  // namespace kolvex::test
