#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>

#include "platform/process/ProgramIdentity.hpp"
#include "platform/process/UserNamespaces.hpp"

namespace kolvex::platform {

// The user IDs of a process about to run a program.
struct ExecCaller {
  std::uint32_t real = 0;
  std::uint32_t effective = 0;
};

// Decides one exec: deny only a program of the block, run by the block's owner. Anything it
// cannot tell is allowed. Not thread-safe: owned by the one thread that answers execs.
//
// It lives beside the gate, not in the core: which programs are the block's and whose they are
// is decided by the core and handed over as a snapshot of identities; this only compares one
// opened file with that snapshot, on the gate's own thread and within the watchdog's bound,
// with a cache of digests that must live exactly as long as that thread. It knows nothing of
// the core's types, so no include runs back up.
class ExecGateDecider {
 public:
  // The content digest of the open file `fd`, nothing when it cannot be read.
  using Digest = std::function<std::optional<ContentDigest>(int fd)>;
  // The user IDs of process `pid`, nothing when it is gone or cannot be read.
  using CallerOf = std::function<std::optional<ExecCaller>(int pid)>;
  // The creators of the process's user namespace and the enclosing ones.
  using NamespaceOwnersOf = std::function<std::vector<std::uint32_t>(int pid)>;

  // Digests kept before the cache is emptied: about the programs one desktop session runs.
  static constexpr std::size_t kDefaultCacheLimit = 4096;
  // The largest file digested while its exec waits. A digest reads the whole file, and the
  // answer must come well within the watchdog's bound even from a cold disk (16 MiB at
  // 200 MB/s is 80 ms); a larger copy of a blocked program is left to the scan and exec events.
  static constexpr std::uint64_t kDefaultDigestLimit = 16 << 20;

  ExecGateDecider(Digest digest, CallerOf callerOf, std::size_t cacheLimit = kDefaultCacheLimit,
                  std::uint64_t digestLimit = kDefaultDigestLimit,
                  NamespaceOwnersOf namespaceOwnersOf = userNamespaceOwnersOf);

  // `version` is the fstat of `fd`, the file about to run in process `pid`. The file is looked
  // at first: the caller is read only for a program of the block, so another user's exec storm
  // costs no read of /proc. The caller is the owner's by the rule of ControlledUids: its real or
  // effective user ID the owner's or a subordinate one, or its user namespace created by one.
  bool shouldDeny(const ProgramIdentities& identities, const FileVersion& version, int fd, int pid);

  // Whether the file is one of the block's programs, whoever runs it; unknown when its digest
  // was not taken or could not be read.
  enum class Match { no, yes, unknown };
  Match match(const ProgramIdentities& identities, const FileVersion& version, int fd);

  std::size_t cacheSize() const { return digests_.size(); }

 private:
  std::optional<ContentDigest> digestOf(const FileVersion& version, int fd);

  Digest digest_;
  CallerOf callerOf_;
  NamespaceOwnersOf namespaceOwnersOf_;
  std::size_t cacheLimit_;
  std::uint64_t digestLimit_;
  // Only successful digests: a file that could not be read is tried again at its next exec.
  std::unordered_map<FileVersion, ContentDigest, FileVersionHash> digests_;
};

}  // namespace kolvex::platform
