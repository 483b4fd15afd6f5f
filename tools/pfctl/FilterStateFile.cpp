#include "FilterStateFile.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace kolvex::pf {
namespace {

constexpr const char* kStateFile = "state.json";
constexpr const char* kNewStateFile = "state.json.new";

Result<int> openLockedDirectory(const std::filesystem::path& directory) {
  if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail(posixError(errno, "pfctl: " + directory.string()));
  }
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail(posixError(errno, "pfctl: " + directory.string()));
  struct stat status {};
  if (::fstat(fd, &status) != 0 || status.st_uid != ::geteuid() || (status.st_mode & 077) != 0) {
    ::close(fd);
    return fail(blockerError("pfctl: " + directory.string() + " is not a private directory"));
  }
  if (::flock(fd, LOCK_EX) != 0) {
    const int error = errno;
    ::close(fd);
    return fail(posixError(error, "pfctl: lock " + directory.string()));
  }
  return fd;
}

Result<void> writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return fail(posixError(errno, "pfctl: write state"));
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

}  // namespace

Result<FilterStateFile> FilterStateFile::open(const std::filesystem::path& directory) {
  Result<int> fd = openLockedDirectory(directory);
  if (!fd) return fail(fd.error());
  return FilterStateFile(directory, *fd);
}

FilterStateFile::FilterStateFile(FilterStateFile&& other) noexcept
    : directory_(std::move(other.directory_)), fd_(other.fd_) {
  other.fd_ = -1;
}

FilterStateFile::~FilterStateFile() {
  if (fd_ >= 0) ::close(fd_);
}

Result<FilterState> FilterStateFile::load() const {
  const int fd = ::openat(fd_, kStateFile, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) return FilterState{};
  if (fd < 0) return fail(posixError(errno, "pfctl: read state"));
  std::string text;
  char buffer[16384];
  for (;;) {
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      const int error = errno;
      ::close(fd);
      return fail(posixError(error, "pfctl: read state"));
    }
    if (count == 0) break;
    text.append(buffer, static_cast<std::size_t>(count));
  }
  ::close(fd);
  return decodeFilterState(text);
}

Result<void> FilterStateFile::save(const FilterState& state) const {
  const int fd =
      ::openat(fd_, kNewStateFile, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail(posixError(errno, "pfctl: write state"));
  Result<void> written = writeAll(fd, encodeFilterState(state));
  if (written && ::fsync(fd) != 0) written = fail(posixError(errno, "pfctl: write state"));
  if (::close(fd) != 0 && written) written = fail(posixError(errno, "pfctl: write state"));
  if (written && ::renameat(fd_, kNewStateFile, fd_, kStateFile) != 0) {
    written = fail(posixError(errno, "pfctl: replace state"));
  }
  if (!written) ::unlinkat(fd_, kNewStateFile, 0);
  return written;
}

}  // namespace kolvex::pf
