#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "commitment/DesktopApplication.hpp"
#include "enforcement/ProgramIdentityStore.hpp"
#include "platform/apps/DesktopEntryReader.hpp"
#include "platform/process/ProcessTable.hpp"

namespace kolvex {

// The apps that a shared runtime or a store launcher runs, known by what their processes carry
// wherever they were started: the file a Wine or Electron process maps or is told to run (an
// identity of the store), the Steam game in a process's environment or its install folder, the
// AppImage a process's environment names. Each process fact is read only while an entry of the
// block needs it: a scan of a block without such entries reads nothing more.
class LauncherIdentities {
 public:
  void clear();
  // Takes what the entry's target launches. `owner`'s Steam libraries are read here, once.
  void add(const platform::DesktopEntryReader& reader, const DesktopApplication::Target& target,
           std::uint32_t owner);

  bool active() const { return wine_ || electron_ || appImage_ || !steamGames_.empty(); }

  // Whether process `pid`, which runs `executable`, is one of these apps.
  bool matches(platform::ProcessTable& processes, int pid, std::string_view executable,
               ProgramIdentityStore& identities) const;

  // The install folders of the block's Steam games, links resolved.
  const std::vector<std::string>& steamFolders() const { return steamFolders_; }

 private:
  void addSteamGame(const platform::DesktopEntryReader& reader, const std::string& game,
                    std::uint32_t owner);
  bool inSteamFolder(std::string_view executable) const;
  bool carriesApp(platform::ProcessTable& processes, int pid,
                  ProgramIdentityStore& identities) const;
  bool runsLaunchedFile(platform::ProcessTable& processes, int pid, std::string_view executable,
                        ProgramIdentityStore& identities) const;
  bool mapsIdentity(platform::ProcessTable& processes, int pid,
                    ProgramIdentityStore& identities) const;

  bool wine_ = false;
  bool electron_ = false;
  bool appImage_ = false;
  std::unordered_set<std::string> steamGames_;
  std::vector<std::string> steamFolders_;
};

}  // namespace kolvex
