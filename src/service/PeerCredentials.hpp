#pragma once

#include <cstdint>
#include <optional>

#include <sys/types.h>

#include "common/Error.hpp"
#include "service/PeerRequirement.hpp"

namespace kolvex {

// The effective user ID that the kernel recorded for the other end of a connected local socket,
// unchecked: enough to count a user's connections before the peer check.
std::optional<std::uint32_t> peerUserId(int socketFd);
// The same with the process ID the kernel recorded at connect.
struct PeerIdentity {
  std::uint32_t uid = 0;
  pid_t pid = 0;
};
std::optional<PeerIdentity> peerIdentity(int socketFd);

// The effective user ID of the process at the other end of a connected local socket, once its
// running executable has been checked against `requirement`. The executable is identified
// through /proc/<pid>/exe while a pidfd holds on to the peer, and the peer must still be alive
// after that, so a process that exits and leaves its ID to another program cannot lend it that
// program's executable. Nothing is opened for reading before its path has passed the checks.
Result<std::uint32_t> verifiedPeerUser(int socketFd, const PeerRequirement& requirement);

}  // namespace kolvex
