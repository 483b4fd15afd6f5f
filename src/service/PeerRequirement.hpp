#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/Error.hpp"

namespace kolvex {

// A client requirement of the one form the service builds:
//   anchor apple generic and identifier "X" and certificate leaf[subject.OU] = "T"
// On Linux "anchor apple generic" means the executable and every directory above it are owned
// by root and writable by neither group nor others, so only an administrator can have put the
// binary there; X and T are compared with the "identifier" and "teamid" of its signature.
struct PeerRequirement {
  std::string identifier;
  std::string teamIdentifier;

  bool operator==(const PeerRequirement&) const = default;
};

// Only the exact form above parses (quoted values without a double quote inside); any other
// text gives nothing, and a listener without a requirement refuses every peer.
std::optional<PeerRequirement> parsePeerRequirement(std::string_view text);

// Whether the executable at `path` meets `requirement`. The path is walked with O_PATH
// descriptors and only a file that passed the ownership checks is opened, relative to its
// checked directory, to read the signature: a file that a user serves from a mount of their
// own is never opened. `runningExecutable`, when given, refers to the running peer's
// executable (an O_PATH descriptor of /proc/<pid>/exe); the path must then lead to that same
// file, so a file swapped in after the check or a path seen from another mount namespace
// cannot stand in for the peer. Fails with a "PeerRequirement" error saying why the peer is
// refused.
Result<void> checkPeerExecutable(const PeerRequirement& requirement,
                                 const std::filesystem::path& path,
                                 std::optional<int> runningExecutable = std::nullopt);

}  // namespace kolvex
