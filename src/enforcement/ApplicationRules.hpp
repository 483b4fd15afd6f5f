#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "commitment/FocusCommitment.hpp"
#include "enforcement/DesktopMatcher.hpp"
#include "enforcement/KnownProcesses.hpp"
#include "platform/apps/BundleReader.hpp"
#include "platform/apps/DesktopEntryReader.hpp"
#include "platform/process/ProcessTable.hpp"
#include "platform/system/ContentDigester.hpp"

namespace kolvex {

// Keeps the blocked applications of a block from running for its owner. Not thread-safe:
// used only from the service queue. Never reports a failure; whatever a scan cannot do, the
// next one tries again. Its procedures are in two files: ApplicationRules.cpp (the scan, each
// process's visit, the signals) and ApplicationRulesBundles.cpp (the bundles a program lies in,
// and their identifiers' cache).
class ApplicationRules {
 public:
  // One process instance: a process ID can be reused, the ID with the start time cannot.
  struct ProcessIdentity {
    std::int32_t pid = 0;
    std::uint64_t seconds = 0;
    std::uint64_t microseconds = 0;
    bool operator==(const ProcessIdentity&) const = default;
  };

  // The references, `desktopEntries` and `digester` must outlive this object. Without a
  // desktop entry reader only bundles are matched; without a digester, programs are known by
  // their file alone.
  ApplicationRules(platform::ProcessTable& processes, const platform::BundleReader& bundles,
                   const platform::DesktopEntryReader* desktopEntries = nullptr,
                   const platform::ContentDigester* digester = nullptr);

  // One scan: SIGTERM to every process of `owner` running a blocked application, SIGKILL at
  // every scan 2.0 s or more after that. `owner` 0 or no applications empties both tables.
  void enforce(const std::vector<FocusApplication>& applications, std::uint32_t owner, double now);

  // The scan's steps for process `pid` alone, as soon as it starts a program or changes its
  // user IDs; what was kept of it is read again. Forgets nothing: only a scan knows which
  // instances are gone.
  void enforceProcess(const std::vector<FocusApplication>& applications, std::uint32_t owner,
                      int pid, double now);

  // Whether every program start and user-ID change is reported (through enforceProcess) from
  // now on. Only then does a scan keep what it found out about each process and pass over one
  // that nothing changed since; otherwise it reads every process each time.
  void followReports(bool following) { known_.follow(following); }
  // Reports were lost: the next scan reads every process again.
  void reportsLost() { known_.lost(); }

  // How long one scan may take, on `clock` (seconds, steady); a quarter of the one-second tick
  // unless set, so that requests and reports waiting on the queue are not held up behind a slow
  // scan. What a scan could not look at in time is looked at first by the next one.
  void setScanBudget(double seconds, std::function<double()> clock);

  // Whether the executable at `path` lies inside an application bundle whose identifier is in
  // `blocked`, with no protected bundle or location on the way out. Reads and fills the cache.
  bool isBlockedExecutable(const std::string& path, const std::unordered_set<std::string>& blocked);

  // Forgets both tables and what is kept of the processes, as when a block ends.
  void clear();

  // The programs of the current block that may not run for its owner: its entries' and those
  // learned from its processes; nothing when no application is blocked through one. Rebuilt
  // whenever they change; any thread may call this.
  std::shared_ptr<const platform::ProgramIdentities> programIdentities() const {
    return desktop_.programIdentities();
  }

  // The names of the block's apps known by their own file alone: their program's content is
  // another program's too.
  const std::vector<std::string>& knownByFileAlone() const { return desktop_.knownByFileAlone(); }

  // For tests and diagnostics.
  std::size_t requestedCount() const;
  std::size_t bundleCacheSize() const;
  std::size_t knownCount() const { return known_.size(); }
  // The processes the last scan had no time for.
  const std::vector<int>& carriedOver() const { return carried_; }

 private:
  struct IdentityHash {
    std::size_t operator()(const ProcessIdentity& identity) const;
  };
  // Lets the cache be searched with a piece of the executable path, without a copy.
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const {
      return std::hash<std::string_view>{}(text);
    }
  };

  using IdentitySet = std::unordered_set<ProcessIdentity, IdentityHash>;

  // What one look at a process came to.
  enum class Outcome {
    passed,     // gone, unreadable or never touched: nothing to keep
    notOwners,  // no process of the owner's
    unmatched,  // the owner's, not part of the block; a later pass may find its parent is
    apart,      // the owner's, not part of the block
    matched,    // part of the block
  };

  // The blocked identifiers, with the desktop matcher made ready for the same list.
  std::unordered_set<std::string> prepare(const std::vector<FocusApplication>& applications,
                                          std::uint32_t owner);
  // One process of a scan: passes over it when /proc shows another user's or what is kept of
  // it still holds; otherwise examines it and keeps what it found.
  Outcome visit(const platform::ListedProcess& listed, std::uint32_t owner, double now,
                const std::unordered_set<std::string>& blocked, IdentitySet& seen);
  // Whether what is kept of a process lets the scan pass over it.
  bool passesOver(const KnownProcesses::Found& known) const;
  // Every step from the process ID to the signal, for a process that /proc shows as
  // `shownUid`'s.
  Outcome examine(int pid, std::uint32_t shownUid, std::uint32_t owner, double now,
                  const std::unordered_set<std::string>& blocked, IdentitySet& seen);
  // What was kept of the processes no longer holds once the block's list or its programs
  // change.
  void forgetKnownOnChange(const std::vector<FocusApplication>& applications);
  // Whether the process is part of an app of the block through its processes: an instance that
  // matched before, or a child of one (the one-second scan closes a deeper descendant through
  // its parent). Learns a child's program from the app's own folders; what a requested
  // instance went on to run is closed with it but never learned, since a quit handler may run
  // a tool that other apps use too.
  bool learnsFrom(int pid, std::uint32_t owner, std::string_view path);
  bool wasRequested(int pid, std::uint32_t owner);
  // Whether the process is the owner's: see ControlledUids.
  bool isOwners(int pid, std::uint32_t realUid, std::uint32_t effectiveUid);
  bool isOwners(int pid, const platform::ProcessInfo& info) {
    return isOwners(pid, info.realUid, info.effectiveUid);
  }
  // Whether the process runs a blocked application, as a bundle or as a desktop application.
  bool runsBlocked(int pid, const std::string& path,
                   const std::unordered_set<std::string>& blocked);
  bool onUsersFuseMount(int pid, std::string_view path);
  void signal(const ProcessIdentity& identity, double now, std::string_view path);
  const std::string& bundleIdentifier(std::string_view directory);
  // The answer of isBlockedExecutable from the cache alone; nothing when a bundle on the way
  // out is not cached.
  std::optional<bool> blockedFromCache(std::string_view path,
                                       const std::unordered_set<std::string>& blocked) const;
  // Walks the enclosing ".app" directories, taking identifiers from `lookup`; nothing when
  // `lookup` has none for a directory.
  template <class Lookup>
  static std::optional<bool> walkBundles(std::string_view path,
                                         const std::unordered_set<std::string>& blocked,
                                         Lookup lookup);

  platform::ProcessTable& processes_;
  const platform::BundleReader& bundles_;
  const platform::DesktopEntryReader* desktopEntries_;
  // What the block's desktop entries say, read once per block.
  DesktopMatcher desktop_;
  // The user IDs the block's owner controls, read once per owner.
  platform::ControlledUids controlled_;
  // When each instance was sent the termination request.
  std::unordered_map<ProcessIdentity, double, IdentityHash> requested_;
  // What the scans found out about each process, while reports of changes are followed.
  KnownProcesses known_;
  // What it was found out for: the block's list and its programs.
  std::vector<FocusApplication> knownFor_;
  std::shared_ptr<const platform::ProgramIdentities> knownIdentities_;
  // Process IDs the last scan had no time for; the next one visits them first.
  std::vector<int> carried_;
  double budgetSeconds_ = 0.25;
  std::function<double()> clock_;
  // Bundle directory path to its identifier; empty text when the directory holds no bundle
  // or no identifier. Never revalidated, only emptied.
  std::unordered_map<std::string, std::string, TextHash, std::equal_to<>> bundleCache_;
};

}  // namespace kolvex
