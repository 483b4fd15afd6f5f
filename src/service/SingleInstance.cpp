/*
 * Keeps the service to one running copy by two independent means: a file lock that is held, and a
 * connection attempt that shows whether a socket is being served.
 */
#include "service/SingleInstance.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>

namespace kolvex {

Result<InstanceLock> InstanceLock::acquire(const std::filesystem::path& path) {
  const auto directory = path.parent_path();
  // Creates the last directory level only; a missing parent above it is an error.
  if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail(posixError(errno, "mkdir " + directory.string()));
  }
  platform::Descriptor file(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file.valid()) return fail(posixError(errno, "open " + path.string()));
  if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
    return fail(posixError(errno, "lock " + path.string()));
  }
  // The lock belongs to the open file, so it lasts only while the returned object keeps the
  // descriptor open.
  return InstanceLock(std::move(file));
}

bool socketAnswers(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Leaves room for the terminating zero, which the zeroed address supplies.
  if (path.native().size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.native().size());
  const platform::Descriptor probe(
      ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!probe.valid()) return false;
  if (::connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    return true;
  }
  // A listener whose backlog is full is alive all the same.
  return errno == EAGAIN || errno == EINPROGRESS;
}

}  // namespace kolvex
