#include "platform/exec/ExecGateDecider.hpp"

#include <utility>

namespace kolvex::platform {

ExecGateDecider::ExecGateDecider(Digest digest, CallerOf callerOf, std::size_t cacheLimit,
                                 std::uint64_t digestLimit, NamespaceOwnersOf namespaceOwnersOf)
    : digest_(std::move(digest)),
      callerOf_(std::move(callerOf)),
      namespaceOwnersOf_(std::move(namespaceOwnersOf)),
      cacheLimit_(cacheLimit),
      digestLimit_(digestLimit) {}

bool ExecGateDecider::shouldDeny(const ProgramIdentities& identities, const FileVersion& version,
                                 int fd, int pid) {
  // Root's own programs are never the block's business, whatever a snapshot says.
  if (identities.owner == 0 || match(identities, version, fd) != Match::yes) return false;
  const std::optional<ExecCaller> caller = callerOf_(pid);
  if (!caller) return false;
  const ControlledUids controlled{identities.owner, identities.subordinate};
  if (controlled.settledByIds(caller->real, caller->effective)) {
    return controlled.controlsProcess(caller->real, caller->effective, {});
  }
  const std::vector<std::uint32_t> creators =
      namespaceOwnersOf_ ? namespaceOwnersOf_(pid) : std::vector<std::uint32_t>{};
  return controlled.controlsProcess(caller->real, caller->effective, creators);
}

ExecGateDecider::Match ExecGateDecider::match(const ProgramIdentities& identities,
                                              const FileVersion& version, int fd) {
  if (identities.files.contains(version.file)) return Match::yes;
  if (!identities.sizes.contains(version.size)) return Match::no;
  if (version.size > digestLimit_) return Match::unknown;
  const std::optional<ContentDigest> digest = digestOf(version, fd);
  if (!digest) return Match::unknown;
  return identities.contents.contains(ContentKey{version.size, *digest}) ? Match::yes : Match::no;
}

std::optional<ContentDigest> ExecGateDecider::digestOf(const FileVersion& version, int fd) {
  if (const auto found = digests_.find(version); found != digests_.end()) return found->second;
  std::optional<ContentDigest> digest = digest_(fd);
  if (!digest) return std::nullopt;
  if (digests_.size() >= cacheLimit_) digests_.clear();
  digests_.emplace(version, *digest);
  return digest;
}

}  // namespace kolvex::platform
