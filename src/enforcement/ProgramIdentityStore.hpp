#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "platform/process/OpenedFile.hpp"
#include "platform/process/ProgramIdentity.hpp"
#include "platform/system/ContentDigester.hpp"

namespace kolvex {

// The programs and scripts of one block, known by file and by content, and the digest cache
// that keeps content matching cheap: a digest is computed only for a file whose size some
// identity has, once per file version. Changed only from the service queue; the snapshot may
// be read from any thread.
class ProgramIdentityStore {
 public:
  // Digests are read on the service queue, so what they may cost is bounded: a file larger than
  // this is known by its size alone (a copy of a large program can be told from another file of
  // exactly its size only by reading it), and at most kDigestBytesPerSecond are read in any one
  // second, the block's own programs apart. A file of an identity's size that the bound leaves
  // unread counts as one of the block's: a user who floods the service with same-size copies
  // gets their copies closed, not read.
  static constexpr std::uint64_t kMaxDigestBytes = 64 << 20;
  static constexpr std::uint64_t kDigestBytesPerSecond = 128 << 20;
  // Whole seconds of a clock that never goes back.
  using Seconds = std::function<std::int64_t()>;

  // Without a digester, files are known by device and inode alone.
  explicit ProgramIdentityStore(const platform::ContentDigester* digester,
                                Seconds secondsNow = steadySeconds);
  static std::int64_t steadySeconds();

  // Forgets every identity and starts over for `owner` and their subordinate user IDs.
  void reset(std::uint32_t owner, std::vector<platform::UidRange> subordinate = {});
  void clear();

  // Whether an identity is known by its content as well as by its file. Content that other
  // programs have too (another entry's, a system program's) would close them as well.
  enum class By { fileAndContent, fileOnly };
  // Adds the file and, unless `by` says otherwise, its content. False when it was known already
  // or cannot be read.
  bool add(const platform::OpenedFile& file, By by = By::fileAndContent);

  using Opener = std::function<std::optional<platform::OpenedFile>()>;
  // Whether the file at `version` is an identity: by file, or, when its size is one an
  // identity has, by content, opened through `open` only if its digest is not cached.
  bool contains(const platform::FileVersion& version, const Opener& open);
  bool contains(const platform::OpenedFile& file);

  bool empty() const { return identities_.empty(); }
  // Whether some identity's file has this inode, on any device: a cheap first test of a file
  // seen only through another process's listing.
  bool hasInode(std::uint64_t inode) const;
  // The file's content digest, cached per file version; nothing without a digester or when the
  // file cannot be read.
  std::optional<platform::ContentDigest> digestOf(const platform::OpenedFile& file);
  // The identities as they are now; nothing while there are none. Never changes afterwards.
  std::shared_ptr<const platform::ProgramIdentities> snapshot() const;

  std::size_t cachedDigests() const { return digests_.size(); }

 private:
  bool hasContent(std::uint64_t size, const std::optional<platform::ContentDigest>& digest) const;
  // Whether reading `size` more bytes now stays within this second's share; counts them if so.
  bool withinBudget(std::uint64_t size);
  void publish();

  const platform::ContentDigester* digester_;
  Seconds secondsNow_;
  std::int64_t budgetSecond_ = 0;
  std::uint64_t spentThisSecond_ = 0;
  platform::ProgramIdentities identities_;
  std::atomic<std::shared_ptr<const platform::ProgramIdentities>> snapshot_;
  // A failed digest is kept too, so that an unreadable file is not read again every scan.
  std::unordered_map<platform::FileVersion, std::optional<platform::ContentDigest>,
                     platform::FileVersionHash>
      digests_;
};

}  // namespace kolvex
