#include "platform/exec/linux/ConnectorSocket.hpp"

#include <fcntl.h>
#include <linux/connector.h>
#include <linux/netlink.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <systemd/sd-daemon.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>

namespace kolvex::platform {
namespace {

// From the kernel's nsfs interface (6.11 on); older headers lack them.
constexpr unsigned long kNsGetNsType = 0xb703;             // _IO(0xb7, 0x3)
constexpr unsigned long kNsGetTgidFromPidNs = 0x8004b707;  // _IOR(0xb7, 0x7, int)

// Deep enough that a burst of starts waits in the kernel while the reading thread catches up.
constexpr int kReceiveBufferBytes = 1 << 20;

// The descriptor passed under `name`, if any. The environment stays for the listener, which
// reads it later.
std::optional<int> activatedDescriptor(std::string_view name) {
  char** names = nullptr;
  const int count = sd_listen_fds_with_names(0, &names);
  std::optional<int> found;
  for (int i = 0; i < count && names != nullptr; ++i) {
    if (!found && names[i] != nullptr && name == names[i]) found = SD_LISTEN_FDS_START + i;
  }
  if (names != nullptr) {
    for (int i = 0; i < count; ++i) std::free(names[i]);
    std::free(names);
  }
  return found;
}

// Activated descriptors come without close-on-exec; the tools the service runs must not
// inherit them.
void keepFromChildren(int fd) {
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

Result<Descriptor> adoptedConnector(int fd) {
  int protocol = 0;
  socklen_t size = sizeof protocol;
  if (sd_is_socket(fd, AF_NETLINK, 0, -1) <= 0 ||
      ::getsockopt(fd, SOL_SOCKET, SO_PROTOCOL, &protocol, &size) != 0 ||
      protocol != NETLINK_CONNECTOR) {
    return fail(posixError(ENOTSOCK, "the activated \"connector\" descriptor"));
  }
  keepFromChildren(fd);
  const int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  // A unit that named another group (or none) still gets the process events.
  const int group = CN_IDX_PROC;
  if (::setsockopt(fd, SOL_NETLINK, NETLINK_ADD_MEMBERSHIP, &group, sizeof group) != 0) {
    return fail(posixError(errno, "join the process-events group"));
  }
  return Descriptor(fd);
}

Result<Descriptor> ownConnector() {
  Descriptor fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_CONNECTOR));
  if (!fd.valid()) return fail(posixError(errno, "open the process-events connector"));
  sockaddr_nl address{};
  address.nl_family = AF_NETLINK;
  address.nl_groups = CN_IDX_PROC;
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return fail(posixError(errno, "bind the process-events connector"));
  }
  return fd;
}

// The kernel gives its initial PID namespace this fixed inode number (PROC_PID_INIT_INO).
// /proc cannot tell the depth otherwise: it shows IDs from its own namespace down only.
constexpr ino_t kInitialPidNamespaceInode = 0xEFFFFFFCU;

bool inInitialPidNamespace() {
  struct stat namespaceFile {};
  return ::stat("/proc/self/ns/pid", &namespaceFile) == 0 &&
         namespaceFile.st_ino == kInitialPidNamespaceInode;
}

Result<PidTranslation> translation() {
  if (inInitialPidNamespace()) return PidTranslation();
  const auto passed = activatedDescriptor(kConnectorPidNamespaceName);
  if (!passed || ::ioctl(*passed, kNsGetNsType) != CLONE_NEWPID) {
    return fail(posixError(ESRCH,
                           "the service runs in a nested PID namespace and the reports "
                           "name processes of the initial one"));
  }
  keepFromChildren(*passed);
  return PidTranslation(Descriptor(*passed));
}

}  // namespace

std::optional<int> PidTranslation::operator()(int pid) const {
  if (!namespace_.valid()) return pid;
  const int local = ::ioctl(namespace_.get(), kNsGetTgidFromPidNs, pid);
  if (local <= 0) return std::nullopt;
  return local;
}

Result<ConnectorSocket> openConnectorSocket() {
  auto translate = translation();
  if (!translate) return fail(translate.error());
  const auto passed = activatedDescriptor(kConnectorSocketName);
  auto socket = passed ? adoptedConnector(*passed) : ownConnector();
  if (!socket) return fail(socket.error());
  // Raising the limit past the system's maximum needs CAP_NET_ADMIN; without it the default
  // stays, and an overflow only costs one full scan.
  if (::setsockopt(socket->get(), SOL_SOCKET, SO_RCVBUFFORCE, &kReceiveBufferBytes,
                   sizeof kReceiveBufferBytes) != 0) {
    (void)::setsockopt(socket->get(), SOL_SOCKET, SO_RCVBUF, &kReceiveBufferBytes,
                       sizeof kReceiveBufferBytes);
  }
  return ConnectorSocket{std::move(*socket), std::move(*translate)};
}

}  // namespace kolvex::platform
