#include "enforcement/LauncherIdentities.hpp"

#include <algorithm>
#include <array>

#include "commitment/LauncherArguments.hpp"
#include "commitment/SteamManifest.hpp"
#include "platform/process/ProcessEnvironment.hpp"

namespace kolvex {
namespace {

using LauncherArguments::Launcher;

// Far above any real library list or app manifest; a bigger file is not read.
constexpr std::size_t kMaxSteamFileBytes = 256 * 1024;
// A user with more libraries than this keeps the rest out of the block.
constexpr std::size_t kMaxSteamLibraries = 64;

// Where Steam keeps its own library below the home: its data folder, the link it makes to it,
// and the Flatpak's.
constexpr std::array<std::string_view, 3> kSteamRoots = {
    ".local/share/Steam", ".steam/steam", ".var/app/com.valvesoftware.Steam/.local/share/Steam"};

// The variables Steam sets for a game it starts, which its child processes inherit.
constexpr std::array<std::string_view, 2> kSteamGameVariables = {"SteamAppId", "SteamGameId"};

bool endsWithExe(std::string_view path) {
  constexpr std::string_view kExe = ".exe";
  if (path.size() < kExe.size()) return false;
  const std::string_view tail = path.substr(path.size() - kExe.size());
  return std::equal(tail.begin(), tail.end(), kExe.begin(), [](char a, char b) {
    return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
  });
}

}  // namespace

void LauncherIdentities::clear() {
  wine_ = false;
  electron_ = false;
  appImage_ = false;
  steamGames_.clear();
  steamFolders_.clear();
}

void LauncherIdentities::add(const platform::DesktopEntryReader& reader,
                             const DesktopApplication::Target& target, std::uint32_t owner) {
  if (target.runs) {
    const Launcher launcher = LauncherArguments::launcherOf(target.runs->string());
    wine_ = wine_ || (launcher == Launcher::wine && target.launched);
    electron_ = electron_ || (launcher == Launcher::electron && target.launched);
  }
  appImage_ = appImage_ || target.appImage;
  if (target.steamGame) addSteamGame(reader, *target.steamGame, owner);
}

void LauncherIdentities::addSteamGame(const platform::DesktopEntryReader& reader,
                                      const std::string& game, std::uint32_t owner) {
  steamGames_.insert(game);
  const auto home = reader.homeOf(owner);
  if (!home) return;
  std::vector<std::filesystem::path> libraries;
  const auto addLibrary = [&](const std::filesystem::path& path) {
    const auto folder = reader.ownedFolder(path, owner);
    if (folder && libraries.size() < kMaxSteamLibraries &&
        std::find(libraries.begin(), libraries.end(), *folder) == libraries.end()) {
      libraries.push_back(*folder);
    }
  };
  for (const std::string_view root : kSteamRoots) {
    addLibrary(*home / root);
    const auto list = reader.readOwnedFile(*home / root / "steamapps" / "libraryfolders.vdf", owner,
                                           kMaxSteamFileBytes);
    if (!list) continue;
    for (const auto& path : SteamManifest::libraryFolders(*list)) addLibrary(path);
  }
  for (const auto& library : libraries) {
    const auto manifest = reader.readOwnedFile(
        library / "steamapps" / ("appmanifest_" + game + ".acf"), owner, kMaxSteamFileBytes);
    const auto name = manifest ? SteamManifest::installFolder(*manifest) : std::nullopt;
    // Only a folder of the owner's own: a manifest can name no folder of the system or of
    // another user.
    const auto folder =
        name ? reader.ownedFolder(library / "steamapps" / "common" / *name, owner) : std::nullopt;
    if (folder && std::find(steamFolders_.begin(), steamFolders_.end(), folder->string()) ==
                      steamFolders_.end()) {
      steamFolders_.push_back(folder->string());
    }
  }
}

bool LauncherIdentities::matches(platform::ProcessTable& processes, int pid,
                                 std::string_view executable,
                                 ProgramIdentityStore& identities) const {
  if (!active()) return false;
  return inSteamFolder(executable) || carriesApp(processes, pid, identities) ||
         runsLaunchedFile(processes, pid, executable, identities) ||
         mapsIdentity(processes, pid, identities);
}

bool LauncherIdentities::inSteamFolder(std::string_view executable) const {
  return std::any_of(steamFolders_.begin(), steamFolders_.end(), [executable](const auto& folder) {
    return executable.size() > folder.size() && executable.starts_with(folder) &&
           executable[folder.size()] == '/';
  });
}

bool LauncherIdentities::carriesApp(platform::ProcessTable& processes, int pid,
                                    ProgramIdentityStore& identities) const {
  if (steamGames_.empty() && !appImage_) return false;
  const auto environment = processes.environment(pid);
  if (!environment) return false;
  for (const std::string_view name : kSteamGameVariables) {
    const auto game = platform::environmentVariable(*environment, name);
    if (game && steamGames_.contains(std::string(*game))) return true;
  }
  if (!appImage_) return false;
  // The AppImage runtime names its image for everything the image runs.
  const auto image = platform::environmentVariable(*environment, "APPIMAGE");
  if (!image || image->empty()) return false;
  const auto file = processes.openFileOf(pid, *image);
  return file && identities.contains(*file);
}

bool LauncherIdentities::runsLaunchedFile(platform::ProcessTable& processes, int pid,
                                          std::string_view executable,
                                          ProgramIdentityStore& identities) const {
  const Launcher launcher = LauncherArguments::launcherOf(executable);
  if (!(launcher == Launcher::wine && wine_) && !(launcher == Launcher::electron && electron_)) {
    return false;
  }
  const auto arguments = processes.arguments(pid);
  if (!arguments) return false;
  const auto word = LauncherArguments::launchedFile(launcher, *arguments);
  if (!word) return false;
  auto file = processes.openFileOf(pid, *word);
  for (const std::string_view name : LauncherArguments::kAppFolderFiles) {
    if (file || launcher != Launcher::electron) break;
    file = processes.openFileOf(pid, *word + "/" + std::string(name));
  }
  return file && identities.contains(*file);
}

bool LauncherIdentities::mapsIdentity(platform::ProcessTable& processes, int pid,
                                      ProgramIdentityStore& identities) const {
  if (!wine_) return false;
  // Wine maps the program it runs as a file, whatever it shows as its own program or name.
  const auto files =
      processes.openMappedFiles(pid, [&identities](std::string_view path, std::uint64_t inode) {
        return endsWithExe(path) || identities.hasInode(inode);
      });
  return std::any_of(files.begin(), files.end(),
                     [&identities](const auto& file) { return identities.contains(file); });
}

}  // namespace kolvex
