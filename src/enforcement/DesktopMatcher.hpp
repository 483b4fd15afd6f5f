#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "commitment/DesktopApplication.hpp"
#include "commitment/FocusCommitment.hpp"
#include "enforcement/ForeignContents.hpp"
#include "enforcement/InterpreterIdentities.hpp"
#include "enforcement/LauncherIdentities.hpp"
#include "enforcement/ProgramIdentityStore.hpp"
#include "platform/apps/DesktopEntryReader.hpp"
#include "platform/process/ProcessTable.hpp"
#include "platform/system/ContentDigester.hpp"

namespace kolvex {

// Tells whether a process belongs to one of a block's desktop applications by what it is: its
// program or script by file and content, its sandbox, the unit of its control group; and grows
// the block's identities with the programs its processes go on to run. Shared and protected
// programs are never identities, and a protected program never matches. Not thread-safe: used
// from the service queue, except programIdentities(), which any thread may call.
class DesktopMatcher {
 public:
  // Without a digester, programs are known by their file alone.
  explicit DesktopMatcher(const platform::ContentDigester* digester = nullptr);

  // Reads the entries of `applications` once for `owner`, the programs of the protected
  // applications and those of the other entries; later calls with the same list and owner keep
  // what was read, learned programs included.
  // `subordinate` are the owner's subordinate user IDs, handed on with the identities.
  void prepare(const platform::DesktopEntryReader& reader,
               const std::vector<FocusApplication>& applications, std::uint32_t owner,
               std::vector<platform::UidRange> subordinate = {});
  void clear();

  // Whether anything is blocked through desktop entries.
  bool active() const { return !desktopIds_.empty(); }

  // Whether process `pid`'s executable is protected: a protected application's program, or a
  // session or system program by its location. The path says so only of the system's own file
  // there, not of another file that a mount namespace of the process's own shows at that path.
  bool isProtectedExecutable(platform::ProcessTable& processes, int pid,
                             std::string_view executable) const;

  // Whether process `pid`, which runs `executable`, belongs to a blocked desktop application.
  bool matches(platform::ProcessTable& processes, int pid, std::string_view executable);

  // How a process came to run what it runs: it became it by an exec of a blocked process, or
  // a blocked process started it as a child.
  enum class Learning { became, started };
  // Makes what process `pid` runs now (its program, or an interpreter's script) an identity of
  // the block, unless it is shared, protected, another entry's program, or a system program or
  // a copy of one; a program that was started must lie in a folder of the block's apps. Whether
  // it was.
  bool learn(platform::ProcessTable& processes, int pid, std::string_view executable,
             Learning how = Learning::became);

  // Learns what process `pid` runs when it is the main process of a blocked app's scope: the
  // first of the scope that the service asks to quit, its parent outside the scope. A launcher
  // script of the app left it running that program by an exec of its own. The scope's other
  // processes are closed with it but not learned: a tool the app started is no part of it, also
  // once its parent has gone and it hangs below the session's reaper. Whether it learned.
  bool learnMainOfScope(platform::ProcessTable& processes, int pid, std::string_view executable);

  // The file process `pid` runs: an interpreter's script, or else its program. What tells an
  // exec of another program or script from the same one.
  std::optional<platform::FileKey> runningFile(platform::ProcessTable& processes, int pid,
                                               std::string_view executable);

  // The names of the block's apps whose program has the content of a program that is not theirs
  // (another entry's, a system program's): those are known by their own file alone.
  const std::vector<std::string>& knownByFileAlone() const { return knownByFileAlone_; }

  // The programs of the block, entries' and learned; nothing while there are none.
  std::shared_ptr<const platform::ProgramIdentities> programIdentities() const {
    return identities_.snapshot();
  }

 private:
  void addEntry(const platform::DesktopEntryReader& reader, const FocusApplication& application,
                std::uint32_t owner);
  void addProtectedPrograms(const platform::DesktopEntryReader& reader, std::uint32_t owner);
  void addOtherPrograms(const platform::DesktopEntryReader& reader, std::uint32_t owner);
  bool runsIdentity(platform::ProcessTable& processes, int pid,
                    const std::optional<platform::FileVersion>& version);
  // Whether the process runs a program that the service cannot read, from a FUSE mount of the
  // owner's own: see the definition for why that counts as the block's.
  bool runsUnreadableOwnProgram(platform::ProcessTable& processes, int pid,
                                const std::optional<platform::FileVersion>& version) const;
  // Whether what the executable's path says of it (shared, a system command) can be believed.
  static bool pathHolds(platform::ProcessTable& processes, int pid, std::string_view executable);
  void addIdentity(const platform::DesktopEntryReader& reader, const std::filesystem::path& path,
                   const std::string& name);
  // The folder of an entry's file, when it is the app's own (not a folder of commands).
  void addAppFolder(const std::filesystem::path& file);
  bool inAppFolder(const std::optional<std::string>& path) const;
  bool inBlockedSandbox(platform::ProcessTable& processes, int pid,
                        std::string_view executable) const;
  bool inBlockedUnit(platform::ProcessTable& processes, int pid) const;
  bool runsBlockedScript(platform::ProcessTable& processes, int pid, std::string_view executable,
                         const std::optional<platform::FileVersion>& version);
  // Whether the process's interpreter runs a script that lies on a FUSE mount of the owner's,
  // which the service does not read.
  bool runsUnreadableOwnScript(platform::ProcessTable& processes, int pid,
                               const InterpreterIdentities::Reading& reading) const;
  // The script file an interpreter process runs, opened as the process would open it.
  std::optional<platform::OpenedFile> openScript(platform::ProcessTable& processes, int pid,
                                                 const InterpreterIdentities::Reading& reading,
                                                 std::string* module = nullptr) const;

  std::vector<std::string> preparedFor_;
  std::uint32_t preparedOwner_ = 0;
  std::unordered_set<std::string> desktopIds_;
  std::unordered_set<std::string> flatpaks_;
  std::unordered_set<std::string> snaps_;
  std::unordered_set<std::string> modules_;
  ProgramIdentityStore identities_;
  InterpreterIdentities interpreters_;
  platform::ControlledUids controlled_;
  std::unordered_set<std::string> protectedPrograms_;
  // Programs of entries that the block does not name: never learned.
  std::unordered_set<platform::FileKey, platform::FileKeyHash> otherPrograms_;
  // Every entry the owner can see, while prepare runs.
  std::vector<platform::DesktopEntry> catalogue_;
  // The reader of the last prepare; it outlives the matcher.
  const platform::DesktopEntryReader* reader_ = nullptr;
  LauncherIdentities launchers_;
  ForeignContents foreign_;
  std::vector<std::string> appFolders_;
  // The control groups of blocked scopes whose main process was asked to quit.
  std::unordered_set<std::string> scopesAsked_;
  std::vector<std::string> knownByFileAlone_;
  std::optional<std::filesystem::path> home_;
  // An entry of the block names a program on a FUSE mount of the owner's, which is not read.
  bool ownFuseProgram_ = false;
};

}  // namespace kolvex
