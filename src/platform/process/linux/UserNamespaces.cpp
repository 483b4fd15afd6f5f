#include "platform/process/UserNamespaces.hpp"

#include <fcntl.h>
#include <linux/nsfs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/system/Descriptor.hpp"

namespace kolvex::platform {
namespace {

// The kernel nests user namespaces at most 32 deep.
constexpr int kMaxDepth = 33;

bool sameNamespace(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

std::vector<std::uint32_t> userNamespaceOwnersOf(int pid) {
  std::vector<std::uint32_t> owners;
  struct stat own {};
  if (pid <= 0 || ::stat("/proc/self/ns/user", &own) != 0) return owners;
  const std::string path = "/proc/" + std::to_string(pid) + "/ns/user";
  Descriptor current(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  for (int depth = 0; current.valid() && depth < kMaxDepth; ++depth) {
    struct stat status {};
    if (::fstat(current.get(), &status) != 0 || sameNamespace(status, own)) break;
    uid_t creator = 0;
    if (::ioctl(current.get(), NS_GET_OWNER_UID, &creator) != 0) break;
    owners.push_back(creator);
    // Fails at the initial namespace, and above the caller's own.
    current = Descriptor(::ioctl(current.get(), NS_GET_PARENT));
  }
  return owners;
}

}  // namespace kolvex::platform
