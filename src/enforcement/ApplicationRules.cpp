#include "enforcement/ApplicationRules.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

namespace kolvex {
namespace {

constexpr double kGracePeriodSeconds = 2.0;
}  // namespace

std::size_t ApplicationRules::IdentityHash::operator()(const ProcessIdentity& identity) const {
  std::size_t hash = std::hash<std::int32_t>{}(identity.pid);
  const auto mix = [&hash](std::uint64_t value) {
    hash ^= std::hash<std::uint64_t>{}(value) + 0x9e3779b97f4a7c15ULL + (hash << 6) + (hash >> 2);
  };
  mix(identity.seconds);
  mix(identity.microseconds);
  return hash;
}

ApplicationRules::ApplicationRules(platform::ProcessTable& processes,
                                   const platform::BundleReader& bundles,
                                   const platform::DesktopEntryReader* desktopEntries,
                                   const platform::ContentDigester* digester)
    : processes_(processes),
      bundles_(bundles),
      desktopEntries_(desktopEntries),
      desktop_(digester),
      clock_([] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
      }) {}

void ApplicationRules::setScanBudget(double seconds, std::function<double()> clock) {
  budgetSeconds_ = seconds;
  clock_ = std::move(clock);
}

void ApplicationRules::enforce(const std::vector<FocusApplication>& applications,
                               std::uint32_t owner, double now) {
  if (owner == 0 || applications.empty()) {
    clear();
    return;
  }
  const auto blocked = prepare(applications, owner);
  const auto listed = processes_.listProcesses();
  // A listing that fails tells nothing about which processes are gone: keep every entry.
  if (!listed || listed->empty()) return;
  forgetKnownOnChange(applications);

  // Looking at the clock costs little, but nothing next to passing over a process.
  constexpr std::size_t kProcessesPerClockLook = 32;
  const double deadline = clock_() + budgetSeconds_;
  std::size_t visited = 0;
  bool outOfTime = false;
  std::vector<int> left;
  IdentitySet seen;
  std::vector<int> unmatched;
  const auto consider = [&](const platform::ListedProcess& process) {
    if (outOfTime) {
      left.push_back(process.pid);
      return;
    }
    if (visit(process, owner, now, blocked, seen) == Outcome::unmatched) {
      unmatched.push_back(process.pid);
    }
    if (++visited % kProcessesPerClockLook == 0 && clock_() >= deadline) outOfTime = true;
  };

  known_.beginScan();
  // What the last scan had no time for goes first, so that every process is looked at within
  // a few scans however long each one takes.
  const std::vector<int> carried = std::exchange(carried_, {});
  const std::unordered_set<int> first(carried.begin(), carried.end());
  for (const int pid : carried) consider({.pid = pid});
  for (const auto& process : *listed) {
    if (first.empty() || !first.contains(process.pid)) consider(process);
  }
  // A child listed before the parent that matched in this same scan: its parent is known now.
  if (!seen.empty() && desktop_.active()) {
    for (const int pid : unmatched) {
      if (const auto shown = processes_.effectiveUid(pid)) {
        examine(pid, *shown, owner, now, blocked, seen);
      }
    }
  }
  known_.endScan(!outOfTime);
  carried_ = std::move(left);
  // An instance the scan had no time for may still run: it keeps its request time.
  const std::unordered_set<int> unvisited(carried_.begin(), carried_.end());
  std::erase_if(requested_, [&](const auto& entry) {
    return !seen.contains(entry.first) && !unvisited.contains(entry.first.pid);
  });
}

void ApplicationRules::enforceProcess(const std::vector<FocusApplication>& applications,
                                      std::uint32_t owner, int pid, double now) {
  if (owner == 0 || applications.empty()) return;
  const auto blocked = prepare(applications, owner);
  forgetKnownOnChange(applications);
  known_.changed(pid);
  IdentitySet seen;
  visit({.pid = pid}, owner, now, blocked, seen);
}

void ApplicationRules::forgetKnownOnChange(const std::vector<FocusApplication>& applications) {
  auto identities = desktop_.programIdentities();
  if (applications == knownFor_ && identities == knownIdentities_) return;
  known_.clear();
  knownFor_ = applications;
  knownIdentities_ = std::move(identities);
}

std::unordered_set<std::string> ApplicationRules::prepare(
    const std::vector<FocusApplication>& applications, std::uint32_t owner) {
  if (controlled_.owner != owner) {
    controlled_ = platform::ControlledUids{owner, processes_.subordinateUids(owner)};
    known_.clear();
  }
  // The desktop matcher keeps what it read for as long as the block's list stays the same.
  if (desktopEntries_ != nullptr) {
    desktop_.prepare(*desktopEntries_, applications, owner, controlled_.subordinate);
  }
  std::unordered_set<std::string> blocked;
  for (const FocusApplication& application : applications) {
    blocked.insert(application.bundleIdentifier);
  }
  return blocked;
}

bool ApplicationRules::passesOver(const KnownProcesses::Found& known) const {
  if (!known.kind) return false;
  // While an instance of the block runs, an owner's process may be part of it through its
  // parent, which is not a fact about the process itself.
  return *known.kind != KnownProcesses::Kind::ownersApart || requested_.empty() ||
         !desktop_.active();
}

ApplicationRules::Outcome ApplicationRules::visit(const platform::ListedProcess& listed,
                                                  std::uint32_t owner, double now,
                                                  const std::unordered_set<std::string>& blocked,
                                                  IdentitySet& seen) {
  const int pid = listed.pid;
  if (pid < 2) return Outcome::passed;
  // In the steady state of a block the listing's mark of each instance is all it takes: nothing
  // was reported of the process since it was last looked at.
  if (listed.instance != 0 && passesOver(known_.find(pid, listed.instance, now))) {
    return Outcome::passed;
  }
  // Nearly every other process belongs to someone else, and the owner of its /proc directory,
  // its effective user ID, settles those at the cost of a bare walk. /proc shows a process as
  // root's that may still have the owner's real user ID (a program made setuid to root, run by
  // the owner), so those are looked at further.
  const auto stamp = processes_.stamp(pid);
  if (!stamp) return Outcome::passed;
  if (stamp->effectiveUid != 0 && !controlled_.controls(stamp->effectiveUid)) {
    if (known_.following()) known_.rememberShownAsOthers(pid, stamp->instance, now);
    return Outcome::passed;
  }
  auto known = known_.find(pid, stamp->instance, now);
  if (known.startNeeded) {
    const auto info = processes_.info(pid);
    if (info &&
        known_.sameInstance(pid, stamp->instance, {info->startSeconds, info->startMicroseconds})) {
      known = known_.find(pid, stamp->instance, now);
    }
  }
  if (passesOver(known)) return Outcome::passed;

  // The start time first, and the mark once more after the look: what is kept must be what
  // one instance showed from start to end.
  const auto start = known_.following() ? processes_.info(pid) : std::nullopt;
  const Outcome outcome = examine(pid, stamp->effectiveUid, owner, now, blocked, seen);
  // What was kept of a process that now takes part in the block no longer holds.
  if (outcome == Outcome::matched) known_.changed(pid);
  if (!start || (outcome != Outcome::notOwners && outcome != Outcome::unmatched &&
                 outcome != Outcome::apart)) {
    return outcome;
  }
  if (processes_.stamp(pid) == stamp) {
    known_.remember(pid, stamp->instance, {start->startSeconds, start->startMicroseconds},
                    outcome == Outcome::notOwners ? KnownProcesses::Kind::notOwners
                                                  : KnownProcesses::Kind::ownersApart,
                    now);
  }
  return outcome;
}

ApplicationRules::Outcome ApplicationRules::examine(int pid, std::uint32_t shownUid,
                                                    std::uint32_t owner, double now,
                                                    const std::unordered_set<std::string>& blocked,
                                                    IdentitySet& seen) {
  // The service's own ID is asked for only here, once nearly every process is settled. The
  // service never becomes the owner's.
  if (pid == processes_.ownProcessId()) return Outcome::notOwners;
  if (shownUid == 0) {
    const auto ids = processes_.userIds(pid);
    if (!ids) return Outcome::passed;
    if (!isOwners(pid, ids->realUid, ids->effectiveUid)) return Outcome::notOwners;
  }
  // Most of the rest run applications whose bundles are cached and not blocked, which the path
  // alone settles. A process that is part of a blocked app through its processes matches
  // without being an identity itself.
  bool throughProcesses = false;
  {
    const auto path = processes_.executablePath(pid);
    if (!path) return Outcome::passed;
    if (blockedFromCache(*path, blocked) == false && !desktop_.matches(processes_, pid, *path) &&
        !(throughProcesses = learnsFrom(pid, owner, *path))) {
      return Outcome::unmatched;
    }
  }

  const auto first = processes_.info(pid);
  if (!first) return Outcome::passed;
  if (!isOwners(pid, *first)) return Outcome::notOwners;
  const ProcessIdentity identity{
      .pid = pid, .seconds = first->startSeconds, .microseconds = first->startMicroseconds};

  const auto path = processes_.executablePath(pid);
  if (!path || path->empty()) return Outcome::passed;
  if (!(runsBlocked(pid, *path, blocked) ||
        (throughProcesses && !desktop_.isProtectedExecutable(processes_, pid, *path)))) {
    return Outcome::apart;
  }
  seen.insert(identity);

  // The path may belong to a new instance that took the ID after the first read.
  const auto second = processes_.info(pid);
  if (!second || second != first) return Outcome::matched;
  signal(identity, now, *path);
  return Outcome::matched;
}

bool ApplicationRules::learnsFrom(int pid, std::uint32_t owner, std::string_view path) {
  // Only while some instance of the block is known: in the steady state of a block nothing
  // of it runs, and this costs nothing.
  if (requested_.empty() || !desktop_.active()) return false;
  if (wasRequested(pid, owner)) {
    // The instance is the app's whatever it runs now, so it is closed with it; but what it runs
    // once asked to quit is its quit handler's doing (a sync tool, say), not the app.
    return !desktop_.isProtectedExecutable(processes_, pid, path);
  }
  const auto parent = processes_.parentProcessId(pid);
  if (!parent || !wasRequested(*parent, owner) ||
      desktop_.isProtectedExecutable(processes_, pid, path)) {
    return false;
  }
  desktop_.learn(processes_, pid, path, DesktopMatcher::Learning::started);
  return true;
}

bool ApplicationRules::wasRequested(int pid, std::uint32_t owner) {
  const bool known = std::any_of(requested_.begin(), requested_.end(),
                                 [pid](const auto& entry) { return entry.first.pid == pid; });
  if (!known) return false;
  const auto info = processes_.info(pid);
  return info && controlled_.owner == owner && isOwners(pid, *info) &&
         requested_.contains(ProcessIdentity{
             .pid = pid, .seconds = info->startSeconds, .microseconds = info->startMicroseconds});
}

bool ApplicationRules::isOwners(int pid, std::uint32_t realUid, std::uint32_t effectiveUid) {
  if (controlled_.settledByIds(realUid, effectiveUid)) {
    return controlled_.controlsProcess(realUid, effectiveUid, {});
  }
  return controlled_.controlsProcess(realUid, effectiveUid, processes_.namespaceOwners(pid));
}

bool ApplicationRules::runsBlocked(int pid, const std::string& path,
                                   const std::unordered_set<std::string>& blocked) {
  return (!onUsersFuseMount(pid, path) && isBlockedExecutable(path, blocked)) ||
         desktop_.matches(processes_, pid, path);
}

void ApplicationRules::signal(const ProcessIdentity& identity, double now, std::string_view path) {
  if (const auto entry = requested_.find(identity); entry != requested_.end()) {
    // The request time stays: a process that survives SIGKILL gets it again every scan.
    if (now - entry->second >= kGracePeriodSeconds) {
      processes_.sendSignal(identity.pid, identity.seconds, identity.microseconds,
                            platform::kKillSignal);
    }
    return;
  }
  // Not yet asked to quit: what the main process of the app's scope runs now, it became by
  // exec's of its own (a launcher script's), before the block or before this request.
  desktop_.learnMainOfScope(processes_, identity.pid, path);
  if (processes_.sendSignal(identity.pid, identity.seconds, identity.microseconds,
                            platform::kTerminateSignal)) {
    requested_.emplace(identity, now);
  }
}

void ApplicationRules::clear() {
  controlled_ = {};
  requested_.clear();
  known_.clear();
  knownFor_.clear();
  knownIdentities_.reset();
  carried_.clear();
  bundleCache_.clear();
  desktop_.clear();
}

std::size_t ApplicationRules::requestedCount() const {
  return requested_.size();
}

}  // namespace kolvex
