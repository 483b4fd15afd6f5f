#include "enforcement/ProgramIdentityStore.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

namespace kolvex {
namespace {

// Far more file versions than a user's processes run; the cache is emptied past it.
constexpr std::size_t kDigestCacheLimit = 4096;

}  // namespace

ProgramIdentityStore::ProgramIdentityStore(const platform::ContentDigester* digester,
                                           Seconds secondsNow)
    : digester_(digester), secondsNow_(std::move(secondsNow)) {}

std::int64_t ProgramIdentityStore::steadySeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool ProgramIdentityStore::withinBudget(std::uint64_t size) {
  if (const auto now = secondsNow_(); now != budgetSecond_) {
    budgetSecond_ = now;
    spentThisSecond_ = 0;
  }
  if (size > kMaxDigestBytes || spentThisSecond_ + size > kDigestBytesPerSecond) return false;
  spentThisSecond_ += size;
  return true;
}

void ProgramIdentityStore::reset(std::uint32_t owner, std::vector<platform::UidRange> subordinate) {
  identities_ = platform::ProgramIdentities{};
  identities_.owner = owner;
  identities_.subordinate = std::move(subordinate);
  publish();
}

void ProgramIdentityStore::clear() {
  reset(0);
  digests_.clear();
}

bool ProgramIdentityStore::add(const platform::OpenedFile& file, By by) {
  bool added = identities_.files.insert(file.version().file).second;
  if (const auto path = file.path()) added = identities_.paths.insert(*path).second || added;
  if (digester_ != nullptr && by == By::fileAndContent && file.version().size > kMaxDigestBytes) {
    // Known by its size alone: copies of it are never read (see kMaxDigestBytes).
    added = identities_.sizes.insert(file.version().size).second || added;
  } else if (digester_ != nullptr && by == By::fileAndContent) {
    if (const auto digest = digestOf(file)) {
      const std::uint64_t size = file.version().size;
      added = identities_.contents.insert({.size = size, .digest = *digest}).second || added;
      identities_.sizes.insert(size);
    }
  }
  if (added) publish();
  return added;
}

bool ProgramIdentityStore::contains(const platform::FileVersion& version, const Opener& open) {
  if (identities_.files.contains(version.file)) return true;
  // Equal content implies equal size, so a size not seen among the identities rules out a match
  // without opening or digesting anything.
  if (digester_ == nullptr || !identities_.sizes.contains(version.size)) return false;
  if (const auto entry = digests_.find(version); entry != digests_.end()) {
    return hasContent(version.size, entry->second);
  }
  const auto file = open();
  return file && contains(*file);
}

bool ProgramIdentityStore::contains(const platform::OpenedFile& file) {
  const platform::FileVersion& version = file.version();
  if (identities_.files.contains(version.file)) return true;
  if (digester_ == nullptr || !identities_.sizes.contains(version.size)) return false;
  // A file of an identity's size whose content cannot be read now may be a copy: it counts as
  // one, as an unreadable program of the owner's does.
  if (!file.readable()) return true;
  if (const auto entry = digests_.find(version); entry != digests_.end()) {
    return hasContent(version.size, entry->second);
  }
  if (!withinBudget(version.size)) return true;
  return hasContent(version.size, digestOf(file));
}

bool ProgramIdentityStore::hasInode(std::uint64_t inode) const {
  return std::any_of(identities_.files.begin(), identities_.files.end(),
                     [inode](const platform::FileKey& key) { return key.inode == inode; });
}

std::shared_ptr<const platform::ProgramIdentities> ProgramIdentityStore::snapshot() const {
  return snapshot_.load();
}

std::optional<platform::ContentDigest> ProgramIdentityStore::digestOf(
    const platform::OpenedFile& file) {
  // Not kept: once its lease is given up, the file is read.
  if (digester_ == nullptr || !file.readable()) return std::nullopt;
  if (const auto entry = digests_.find(file.version()); entry != digests_.end()) {
    return entry->second;
  }
  const auto digest = digester_->digest(file.descriptor());
  if (digests_.size() >= kDigestCacheLimit) digests_.clear();
  digests_.emplace(file.version(), digest);
  return digest;
}

bool ProgramIdentityStore::hasContent(std::uint64_t size,
                                      const std::optional<platform::ContentDigest>& digest) const {
  return digest && identities_.contents.contains({.size = size, .digest = *digest});
}

void ProgramIdentityStore::publish() {
  if (identities_.empty()) {
    snapshot_.store(nullptr);
    return;
  }
  // Readers may still hold the previous snapshot, so a new copy replaces it and the old one is
  // never altered.
  snapshot_.store(std::make_shared<const platform::ProgramIdentities>(identities_));
}

}  // namespace kolvex
