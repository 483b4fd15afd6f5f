#include "service/PeerCredentials.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>

#include "platform/system/Descriptor.hpp"

// The pidfd calls go through syscall(2): glibc 2.36 declares its wrappers without C linkage.
// Linux 6.5 hands out a pidfd of the process that connected; older kernels do not know it.
#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77
#endif

namespace kolvex {
namespace {

using platform::Descriptor;

Error refusal(std::string message) {
  return Error{"PeerRequirement", 1, std::move(message)};
}

// The pidfd of the process that connected. SO_PEERPIDFD names that very process even if it
// has exited since; pidfd_open by its ID is the fallback on older kernels.
int peerPidfd(int socketFd, pid_t pid) {
  int pidfd = -1;
  socklen_t length = sizeof pidfd;
  if (::getsockopt(socketFd, SOL_SOCKET, SO_PEERPIDFD, &pidfd, &length) == 0) return pidfd;
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

Result<std::filesystem::path> readLink(const std::string& link) {
  std::array<char, 4096> buffer{};
  const auto length = ::readlink(link.c_str(), buffer.data(), buffer.size());
  if (length < 0) return fail(posixError(errno, "readlink " + link));
  if (static_cast<std::size_t>(length) == buffer.size()) {
    return fail(refusal("The peer's executable path is too long."));
  }
  return std::filesystem::path(std::string(buffer.data(), static_cast<std::size_t>(length)));
}

}  // namespace

std::optional<std::uint32_t> peerUserId(int socketFd) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (::getsockopt(socketFd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
    return std::nullopt;
  }
  return credentials.uid;
}

std::optional<PeerIdentity> peerIdentity(int socketFd) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (::getsockopt(socketFd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
    return std::nullopt;
  }
  return PeerIdentity{.uid = credentials.uid, .pid = credentials.pid};
}

Result<std::uint32_t> verifiedPeerUser(int socketFd, const PeerRequirement& requirement) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (::getsockopt(socketFd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
    return fail(posixError(errno, "SO_PEERCRED"));
  }
  if (credentials.pid <= 0) return fail(refusal("The peer has no process."));
  const Descriptor pidfd(peerPidfd(socketFd, credentials.pid));
  if (!pidfd.valid()) return fail(posixError(errno, "pidfd of the peer"));

  // O_PATH: the running executable is only identified here. It is opened for reading only
  // once its path has passed the checks.
  const std::string link = "/proc/" + std::to_string(credentials.pid) + "/exe";
  const Descriptor executable(::open(link.c_str(), O_PATH | O_CLOEXEC));
  if (!executable.valid()) return fail(posixError(errno, "open " + link));
  auto path = readLink(link);
  if (!path) return fail(path.error());
  // Only now, with the executable held, does a living pidfd prove that the ID still named
  // the peer while it was read.
  if (::syscall(SYS_pidfd_send_signal, pidfd.get(), 0, nullptr, 0) != 0) {
    return fail(refusal("The peer exited while it was checked."));
  }
  if (auto checked = checkPeerExecutable(requirement, *path, executable.get()); !checked) {
    return fail(checked.error());
  }
  return credentials.uid;
}

}  // namespace kolvex
