#include "platform/exec/linux/FanotifyGateOptions.hpp"

#include <fcntl.h>
#include <sys/fanotify.h>

#include <cerrno>

namespace kolvex::platform {

FanotifyCalls FanotifyCalls::system() {
  return {
      .init =
          [](unsigned flags, unsigned eventFlags) {
            const int fd = ::fanotify_init(flags, eventFlags);
            return fd >= 0 ? fd : -errno;
          },
      .mark =
          [](int fd, unsigned flags, std::uint64_t mask, const char* path) {
            return ::fanotify_mark(fd, flags, mask, AT_FDCWD, path) == 0 ? 0 : -errno;
          },
  };
}

}  // namespace kolvex::platform
