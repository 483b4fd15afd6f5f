#include "platform/process/linux/PidfdCredentials.hpp"

#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

#include "platform/system/Descriptor.hpp"

namespace kolvex::platform::pidfd {
namespace {

// The first version of the kernel's struct pidfd_info; the system headers may predate it.
struct Information {
  std::uint64_t mask = 0;
  std::uint64_t cgroupId = 0;
  std::uint32_t pid = 0;
  std::uint32_t tgid = 0;
  std::uint32_t ppid = 0;
  std::uint32_t ruid = 0;
  std::uint32_t rgid = 0;
  std::uint32_t euid = 0;
  std::uint32_t egid = 0;
  std::uint32_t suid = 0;
  std::uint32_t sgid = 0;
  std::uint32_t fsuid = 0;
  std::uint32_t fsgid = 0;
  std::int32_t exitCode = 0;
};
static_assert(sizeof(Information) == 64);

constexpr std::uint64_t kCredentials = 1U << 1;
constexpr unsigned long kGetInformation = _IOWR(0xFF, 11, Information);

// Cleared at the first answer that says the kernel does not know the request, so that an
// older kernel costs one failed request and not one a process.
std::atomic<bool> supported{true};

}  // namespace

std::optional<proctext::StatusUids> userIdsOf(int pid) {
  if (!supported.load(std::memory_order_relaxed)) return std::nullopt;
  const Descriptor process(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (!process.valid()) return std::nullopt;
  Information information{.mask = kCredentials};
  if (::ioctl(process.get(), kGetInformation, &information) != 0) {
    if (errno == ENOTTY) supported.store(false, std::memory_order_relaxed);
    return std::nullopt;
  }
  if ((information.mask & kCredentials) == 0) return std::nullopt;
  return proctext::StatusUids{.real = information.ruid, .effective = information.euid};
}

}  // namespace kolvex::platform::pidfd
