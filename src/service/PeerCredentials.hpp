#pragma once

#include <cstdint>

#include "common/Error.hpp"
#include "service/PeerRequirement.hpp"

namespace kolvex {

// The effective user ID of the process at the other end of a connected local socket, once its
// running executable has been checked against `requirement`. The executable is read through
// /proc/<pid>/exe while a pidfd holds on to the peer, and the peer must still be alive after
// the read, so a process that exits and leaves its ID to another program cannot lend it that
// program's executable.
Result<std::uint32_t> verifiedPeerUser(int socketFd, const PeerRequirement& requirement);

}  // namespace kolvex
