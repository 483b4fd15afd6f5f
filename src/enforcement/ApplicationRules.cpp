#include "enforcement/ApplicationRules.hpp"

#include <algorithm>
#include <cctype>

#include "commitment/FocusApplicationPolicy.hpp"

namespace kolvex {
namespace {

constexpr double kGracePeriodSeconds = 2.0;
constexpr std::size_t kBundleCacheLimit = 4096;

constexpr std::string_view kRoot = "/";

// The path without its last component; "/" for an entry of the root, empty for a path that
// is not absolute (there is no way out of it to walk).
std::string_view withoutLastComponent(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  return slash == 0 ? kRoot : path.substr(0, slash);
}

// Whether the last component has the extension "app" in any letter case. A leading dot
// starts a hidden name, not an extension.
bool hasAppExtension(std::string_view directory) {
  const std::string_view name = directory.substr(directory.rfind('/') + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view extension = name.substr(dot + 1);
  constexpr std::string_view kApp = "app";
  if (extension.size() != kApp.size()) return false;
  for (std::size_t i = 0; i < kApp.size(); ++i) {
    const char c = extension[i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != kApp[i]) return false;
  }
  return true;
}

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
      desktop_(digester) {}

void ApplicationRules::enforce(const std::vector<FocusApplication>& applications,
                               std::uint32_t owner, double now) {
  if (owner == 0 || applications.empty()) {
    clear();
    return;
  }
  const auto blocked = prepare(applications, owner);
  const auto pids = processes_.listProcessIds();
  // A listing that fails tells nothing about which processes are gone: keep every entry.
  if (!pids || pids->empty()) return;

  IdentitySet seen;
  std::vector<int> unmatched;
  for (const int pid : *pids) {
    if (!examine(pid, owner, now, blocked, seen)) unmatched.push_back(pid);
  }
  // A child listed before the parent that matched in this same scan: its parent is known now.
  if (!seen.empty() && desktop_.active()) {
    for (const int pid : unmatched) examine(pid, owner, now, blocked, seen);
  }
  std::erase_if(requested_, [&seen](const auto& entry) { return !seen.contains(entry.first); });
  std::erase_if(requestedPrograms_,
                [this](const auto& entry) { return !requested_.contains(entry.first); });
}

void ApplicationRules::enforceProcess(const std::vector<FocusApplication>& applications,
                                      std::uint32_t owner, int pid, double now) {
  if (owner == 0 || applications.empty()) return;
  IdentitySet seen;
  examine(pid, owner, now, prepare(applications, owner), seen);
}

std::unordered_set<std::string> ApplicationRules::prepare(
    const std::vector<FocusApplication>& applications, std::uint32_t owner) {
  if (controlled_.owner != owner) {
    controlled_ = platform::ControlledUids{owner, processes_.subordinateUids(owner)};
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

bool ApplicationRules::examine(int pid, std::uint32_t owner, double now,
                               const std::unordered_set<std::string>& blocked, IdentitySet& seen) {
  if (pid < 2) return true;
  // Nearly every process belongs to someone else; the cheap owner read settles those, the
  // service's own among them, so that its ID is asked for only after it. Most of the rest
  // run applications whose bundles are cached and not blocked, which the path alone settles.
  // Both only skip processes that the steps below would skip too, and they change nothing;
  // whatever they do not settle takes every step. /proc shows a process's effective user ID
  // as the owner of its directory; one shown as root's (a program made setuid to root, run by
  // the owner) may still have the owner's real user ID, so its IDs are read before anything
  // else.
  const auto shownUid = processes_.effectiveUid(pid);
  if (!shownUid || (*shownUid != 0 && !controlled_.controls(*shownUid)) ||
      pid == processes_.ownProcessId()) {
    return true;
  }
  if (*shownUid == 0) {
    const auto ids = processes_.userIds(pid);
    if (!ids || !isOwners(pid, ids->realUid, ids->effectiveUid)) return true;
  }
  // A process that is part of a blocked app through its processes matches without being an
  // identity itself.
  bool throughProcesses = false;
  if (const auto path = processes_.executablePath(pid);
      !path ||
      (blockedFromCache(*path, blocked) == false && !desktop_.matches(processes_, pid, *path) &&
       !(throughProcesses = learnsFrom(pid, owner, *path)))) {
    return !path.has_value();
  }

  const auto first = processes_.info(pid);
  if (!first || !isOwners(pid, *first)) return true;
  const ProcessIdentity identity{
      .pid = pid, .seconds = first->startSeconds, .microseconds = first->startMicroseconds};

  const auto path = processes_.executablePath(pid);
  if (!path || path->empty() ||
      !(runsBlocked(pid, *path, blocked) ||
        (throughProcesses && !desktop_.isProtectedExecutable(processes_, pid, *path)))) {
    return true;
  }
  seen.insert(identity);

  // The path may belong to a new instance that took the ID after the first read.
  const auto second = processes_.info(pid);
  if (!second || second != first) return true;
  signal(identity, now, *path);
  return true;
}

bool ApplicationRules::learnsFrom(int pid, std::uint32_t owner, std::string_view path) {
  // Only while some instance of the block is known: in the steady state of a block nothing
  // of it runs, and this costs nothing.
  if (requested_.empty() || !desktop_.active()) return false;
  if (wasRequested(pid, owner)) {
    // The instance is the app's, whatever it runs now; what it became by an exec of its own is
    // the app's wherever it runs.
    if (desktop_.isProtectedExecutable(processes_, pid, path)) return false;
    const auto running = desktop_.runningFile(processes_, pid, path);
    const auto before = requestedPrograms_.find(requestedIdentity(pid));
    if (running && before != requestedPrograms_.end() && before->second != *running) {
      desktop_.learn(processes_, pid, path, DesktopMatcher::Learning::became);
    }
    return true;
  }
  const auto parent = processes_.parentProcessId(pid);
  if (!parent || !wasRequested(*parent, owner) ||
      desktop_.isProtectedExecutable(processes_, pid, path)) {
    return false;
  }
  desktop_.learn(processes_, pid, path, DesktopMatcher::Learning::started);
  return true;
}

ApplicationRules::ProcessIdentity ApplicationRules::requestedIdentity(int pid) {
  const auto info = processes_.info(pid);
  if (!info) return {};
  return {.pid = pid, .seconds = info->startSeconds, .microseconds = info->startMicroseconds};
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

// A bundle on a FUSE mount that a user runs is never opened: its server may never answer. Its
// program is judged as one the service cannot read.
bool ApplicationRules::onUsersFuseMount(int pid, std::string_view path) {
  std::string lowered(path);
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lowered.find(".app/") != std::string::npos &&
         processes_.unreadableProgramMounter(pid).has_value();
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
  if (processes_.sendSignal(identity.pid, identity.seconds, identity.microseconds,
                            platform::kTerminateSignal)) {
    requested_.emplace(identity, now);
    // What it ran when it was asked: another program or script later is one it became by an
    // exec.
    if (const auto running = desktop_.runningFile(processes_, identity.pid, path)) {
      requestedPrograms_.insert_or_assign(identity, *running);
    }
  }
}

template <class Lookup>
std::optional<bool> ApplicationRules::walkBundles(std::string_view path,
                                                  const std::unordered_set<std::string>& blocked,
                                                  Lookup lookup) {
  std::string_view directory = withoutLastComponent(path);
  bool found = false;
  // Innermost bundle first: a protected bundle or location anywhere on the way out wins over
  // a blocked bundle found before it.
  while (!directory.empty() && directory != kRoot) {
    if (hasAppExtension(directory)) {
      const std::string* identifier = lookup(directory);
      if (identifier == nullptr) return std::nullopt;
      if (FocusApplicationPolicy::protectedBundleIdentifiers().contains(*identifier)) return false;
      if (FocusApplicationPolicy::isProtectedLocation(directory)) return false;
      if (blocked.contains(*identifier)) found = true;
    }
    directory = withoutLastComponent(directory);
  }
  return found;
}

bool ApplicationRules::isBlockedExecutable(const std::string& path,
                                           const std::unordered_set<std::string>& blocked) {
  return *walkBundles(path, blocked,
                      [this](std::string_view directory) { return &bundleIdentifier(directory); });
}

std::optional<bool> ApplicationRules::blockedFromCache(
    std::string_view path, const std::unordered_set<std::string>& blocked) const {
  return walkBundles(path, blocked, [this](std::string_view directory) -> const std::string* {
    const auto cached = bundleCache_.find(directory);
    return cached == bundleCache_.end() ? nullptr : &cached->second;
  });
}

const std::string& ApplicationRules::bundleIdentifier(std::string_view directory) {
  if (const auto cached = bundleCache_.find(directory); cached != bundleCache_.end()) {
    return cached->second;
  }
  const auto bundle = bundles_.open(std::filesystem::path(directory));
  std::string identifier = bundle && bundle->identifier ? *bundle->identifier : std::string();
  if (bundleCache_.size() > kBundleCacheLimit) bundleCache_.clear();
  return bundleCache_.emplace(std::string(directory), std::move(identifier)).first->second;
}

void ApplicationRules::clear() {
  controlled_ = {};
  requested_.clear();
  requestedPrograms_.clear();
  bundleCache_.clear();
  desktop_.clear();
}

std::size_t ApplicationRules::requestedCount() const {
  return requested_.size();
}

std::size_t ApplicationRules::bundleCacheSize() const {
  return bundleCache_.size();
}

}  // namespace kolvex
