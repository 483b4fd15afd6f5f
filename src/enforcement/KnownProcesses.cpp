#include "enforcement/KnownProcesses.hpp"

#include <unordered_map>

namespace kolvex {

void KnownProcesses::follow(bool following) {
  if (following && !following_) entries_.clear();
  if (!following) entries_.clear();
  following_ = following;
}

void KnownProcesses::endScan(bool complete) {
  if (!complete) return;
  std::erase_if(entries_, [this](const auto& entry) { return entry.second.scan != scan_; });
}

KnownProcesses::Found KnownProcesses::find(int pid, std::uint64_t instance, double now) {
  if (!following_) return {};
  const auto entry = entries_.find(pid);
  if (entry == entries_.end()) return {};
  entry->second.scan = scan_;
  if (entry->second.instance != instance) return {.kind = std::nullopt, .startNeeded = true};
  // A clock that went back counts as settled only once it has passed the first read again.
  const double age = now - entry->second.since;
  if (age < kSettleSeconds || age < 0) return {};
  return {.kind = entry->second.kind};
}

bool KnownProcesses::sameInstance(int pid, std::uint64_t instance, Start start) {
  const auto entry = entries_.find(pid);
  if (entry == entries_.end()) return false;
  if (entry->second.kind == Kind::shownAsOthers || entry->second.start != start) {
    entries_.erase(entry);
    return false;
  }
  entry->second.instance = instance;
  return true;
}

void KnownProcesses::remember(int pid, std::uint64_t instance, Start start, Kind kind, double now) {
  if (!following_) return;
  const auto [entry, added] = entries_.try_emplace(
      pid, Entry{.instance = instance, .start = start, .kind = kind, .since = now, .scan = scan_});
  if (added) return;
  // The same instance read again keeps the time of its first read; another starts afresh.
  if (entry->second.start != start || entry->second.instance != instance) {
    entry->second.since = now;
  }
  entry->second.instance = instance;
  entry->second.start = start;
  entry->second.kind = kind;
  entry->second.scan = scan_;
}

}  // namespace kolvex
