#include "commitment/SharedPrograms.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace kolvex::SharedPrograms {
namespace {

// How a row of the table names its programs.
enum class By {
  stem,    // the file name without trailing version digits and dots, anywhere
  name,    // the file name, below "/usr/"; a trailing "*" matches any rest
  folder,  // every file below this folder
};

struct Row {
  Kind kind;
  By by;
  std::string_view text;
};

// clang-format off
constexpr Row kTable[] = {
    // Shells run any script: closing one would close every script of the user.
    {Kind::shell, By::stem, "sh"}, {Kind::shell, By::stem, "bash"}, {Kind::shell, By::stem, "dash"},
    {Kind::shell, By::stem, "zsh"}, {Kind::shell, By::stem, "ksh"}, {Kind::shell, By::stem, "mksh"},
    {Kind::shell, By::stem, "fish"}, {Kind::shell, By::stem, "csh"}, {Kind::shell, By::stem, "tcsh"},
    {Kind::shell, By::stem, "busybox"}, {Kind::shell, By::stem, "rbash"},
    {Kind::shell, By::stem, "ash"},
    // Interpreters and runtimes run any program written for them.
    {Kind::interpreter, By::stem, "python"}, {Kind::interpreter, By::stem, "pypy"},
    {Kind::interpreter, By::stem, "perl"}, {Kind::interpreter, By::stem, "node"},
    {Kind::interpreter, By::stem, "nodejs"}, {Kind::interpreter, By::stem, "java"},
    {Kind::interpreter, By::stem, "ruby"}, {Kind::interpreter, By::stem, "php"},
    {Kind::interpreter, By::stem, "lua"}, {Kind::interpreter, By::stem, "luajit"},
    {Kind::interpreter, By::stem, "tclsh"}, {Kind::interpreter, By::stem, "wish"},
    {Kind::interpreter, By::stem, "gjs"}, {Kind::interpreter, By::stem, "electron"},
    {Kind::interpreter, By::stem, "mono"}, {Kind::interpreter, By::stem, "dotnet"},
    {Kind::interpreter, By::stem, "guile"}, {Kind::interpreter, By::stem, "Rscript"},
    {Kind::interpreter, By::stem, "julia"}, {Kind::interpreter, By::stem, "wine"},
    // Launchers start other programs; the program they start is what an entry means.
    {Kind::launcher, By::stem, "flatpak"}, {Kind::launcher, By::stem, "snap"},
    {Kind::launcher, By::stem, "gtk-launch"}, {Kind::launcher, By::stem, "xdg-open"},
    {Kind::launcher, By::stem, "env"}, {Kind::launcher, By::stem, "gio"},
    {Kind::launcher, By::stem, "kioclient"}, {Kind::launcher, By::stem, "exo-open"},
    {Kind::launcher, By::stem, "sudo"}, {Kind::launcher, By::stem, "pkexec"},
    {Kind::launcher, By::stem, "nohup"}, {Kind::launcher, By::stem, "setsid"},
    {Kind::launcher, By::stem, "steam"}, {Kind::launcher, By::stem, "systemd-run"},
    {Kind::launcher, By::stem, "dbus-launch"}, {Kind::launcher, By::stem, "dbus-run-session"},
    // The session's message buses: every desktop program talks through them.
    {Kind::protectedProgram, By::name, "dbus-daemon"},
    {Kind::protectedProgram, By::name, "dbus-broker*"},
    {Kind::protectedProgram, By::folder, "/usr/lib/dbus-1.0/"},
    // Display servers: closing one ends every window of the session.
    {Kind::protectedProgram, By::name, "Xwayland"}, {Kind::protectedProgram, By::name, "Xorg"},
    {Kind::protectedProgram, By::name, "X"}, {Kind::protectedProgram, By::folder, "/usr/lib/xorg/"},
    // The desktops' shells, compositors and window managers.
    {Kind::protectedProgram, By::name, "gnome-shell*"},
    {Kind::protectedProgram, By::name, "mutter*"},
    {Kind::protectedProgram, By::name, "plasmashell"},
    {Kind::protectedProgram, By::name, "kwin*"},
    {Kind::protectedProgram, By::name, "xfwm4"}, {Kind::protectedProgram, By::name, "xfce4-panel"},
    {Kind::protectedProgram, By::name, "xfdesktop"},
    {Kind::protectedProgram, By::name, "xfsettingsd"},
    {Kind::protectedProgram, By::name, "sway*"}, {Kind::protectedProgram, By::name, "wayfire"},
    {Kind::protectedProgram, By::name, "labwc"}, {Kind::protectedProgram, By::name, "river"},
    {Kind::protectedProgram, By::name, "Hyprland"},
    // Session managers: they end the session when they end.
    {Kind::protectedProgram, By::name, "gnome-session*"},
    {Kind::protectedProgram, By::name, "ksmserver"},
    {Kind::protectedProgram, By::name, "startplasma*"},
    {Kind::protectedProgram, By::name, "plasma_session"},
    {Kind::protectedProgram, By::name, "xfce4-session"},
    {Kind::protectedProgram, By::name, "lxsession"},
    // Sound.
    {Kind::protectedProgram, By::name, "pipewire*"},
    {Kind::protectedProgram, By::name, "wireplumber"},
    {Kind::protectedProgram, By::name, "pulseaudio"},
    // Portals, accessibility, virtual file systems, authentication agents and input methods:
    // the services other programs need to open files, be read aloud, mount, ask for a
    // password or take typed text.
    {Kind::protectedProgram, By::name, "xdg-desktop-portal*"},
    {Kind::protectedProgram, By::name, "xdg-document-portal"},
    {Kind::protectedProgram, By::name, "xdg-permission-store"},
    {Kind::protectedProgram, By::name, "at-spi*"},
    {Kind::protectedProgram, By::folder, "/usr/lib/at-spi2-core/"},
    {Kind::protectedProgram, By::name, "gvfs*"},
    {Kind::protectedProgram, By::folder, "/usr/lib/gvfs/"},
    {Kind::protectedProgram, By::name, "polkit*"},
    {Kind::protectedProgram, By::name, "lxpolkit"},
    {Kind::protectedProgram, By::name, "ibus*"}, {Kind::protectedProgram, By::name, "fcitx*"},
    {Kind::protectedProgram, By::folder, "/usr/lib/ibus/"},
    // systemd, the user's service manager included.
    {Kind::protectedProgram, By::folder, "/usr/lib/systemd/"},
    {Kind::protectedProgram, By::name, "systemd*"},
    // This system's own programs: the service, its tools, the client and the window.
    {Kind::protectedProgram, By::folder, "/usr/libexec/kolvex/"},
    // The system's own application folders of the bundle layout, wherever a bundle points.
    {Kind::protectedProgram, By::folder, "/System/Library/"},
    {Kind::protectedProgram, By::folder, "/Library/Apple/"},
    {Kind::protectedProgram, By::name, "KolvexBlocker"},
    {Kind::protectedProgram, By::name, "tarnlock"}, {Kind::protectedProgram, By::name, "kolvex"},
};
// clang-format on

constexpr std::string_view kCommandFolders[] = {
    "/usr/bin",        "/bin",       "/usr/sbin",        "/sbin",    "/usr/local/bin",
    "/usr/local/sbin", "/usr/games", "/usr/local/games", "/snap/bin"};

std::string_view fileName(std::string_view path) {
  return path.substr(path.rfind('/') + 1);
}

bool nameMatches(std::string_view name, std::string_view pattern) {
  if (pattern.ends_with('*')) return name.starts_with(pattern.substr(0, pattern.size() - 1));
  return name == pattern;
}

bool matches(const Row& row, std::string_view path) {
  switch (row.by) {
    case By::stem:
      return stemOf(path) == row.text;
    case By::name:
      return path.starts_with("/usr/") && nameMatches(fileName(path), row.text);
    case By::folder:
      return path.starts_with(row.text);
  }
  return false;
}

}  // namespace

std::string_view stemOf(std::string_view path) {
  std::string_view name = fileName(path);
  while (!name.empty() &&
         (std::isdigit(static_cast<unsigned char>(name.back())) != 0 || name.back() == '.')) {
    name.remove_suffix(1);
  }
  return name;
}

Kind kindOf(std::string_view path) {
  const auto row = std::find_if(std::begin(kTable), std::end(kTable),
                                [path](const Row& candidate) { return matches(candidate, path); });
  return row == std::end(kTable) ? Kind::none : row->kind;
}

bool isInterpreter(std::string_view path) {
  const Kind kind = kindOf(path);
  return kind == Kind::shell || kind == Kind::interpreter;
}

bool isShared(std::string_view path) {
  return kindOf(path) != Kind::none;
}

bool isProtectedFolder(std::string_view path) {
  return std::any_of(std::begin(kTable), std::end(kTable), [path](const Row& row) {
    return row.kind == Kind::protectedProgram && row.by == By::folder && matches(row, path);
  });
}

bool isProtected(std::string_view path) {
  // A protected folder wins over a name: an interpreter kept there stays protected.
  return kindOf(path) == Kind::protectedProgram || isProtectedFolder(path);
}

}  // namespace kolvex::SharedPrograms

namespace kolvex::SharedPrograms {

bool isSystemCommand(std::string_view path) {
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return false;
  const std::string_view folder = path.substr(0, slash);
  return std::find(std::begin(kCommandFolders), std::end(kCommandFolders), folder) !=
         std::end(kCommandFolders);
}

}  // namespace kolvex::SharedPrograms
