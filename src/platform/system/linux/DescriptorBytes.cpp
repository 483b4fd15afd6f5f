#include "platform/system/linux/DescriptorBytes.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace kolvex::platform {

std::optional<std::string> readBounded(int fd, std::size_t limit, std::size_t step) {
  std::string bytes;
  std::size_t filled = 0;
  while (filled < limit) {
    bytes.resize(std::min(limit, filled + std::max<std::size_t>(step, 1)));
    const ssize_t got = ::pread(fd, bytes.data() + filled, bytes.size() - filled, off_t(filled));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  bytes.resize(filled);
  return bytes;
}

int writeFully(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return errno;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

}  // namespace kolvex::platform
