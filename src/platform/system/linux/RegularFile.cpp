#include "platform/system/RegularFile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/system/Descriptor.hpp"

namespace kolvex::platform {

Result<RegularFile> readRegularFile(const std::filesystem::path& path, std::size_t limit,
                                    LastLink lastLink) {
  const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY |
                    (lastLink == LastLink::refuse ? O_NOFOLLOW : 0);
  const Descriptor file(::open(path.c_str(), flags));
  if (!file.valid()) return fail(posixError(errno, path.string()));
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) return fail(posixError(errno, path.string()));
  if (!S_ISREG(status.st_mode)) {
    return fail(Error{"POSIX", EINVAL, path.string() + ": not a regular file"});
  }
  if (static_cast<std::size_t>(status.st_size) > limit) {
    return fail(posixError(EFBIG, path.string()));
  }
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(status.st_size));
  char buffer[8192];
  // Reading on past the limit tells a file that grew since the check.
  while (bytes.size() <= limit) {
    const auto count = ::read(file.get(), buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return fail(posixError(errno, path.string()));
    if (count == 0) return RegularFile{.bytes = std::move(bytes), .owner = status.st_uid};
    bytes.append(buffer, static_cast<std::size_t>(count));
  }
  return fail(posixError(EFBIG, path.string()));
}

}  // namespace kolvex::platform
