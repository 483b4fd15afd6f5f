#include "client/UserFiles.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/system/Descriptor.hpp"

namespace kolvex::client {
namespace {

constexpr int kLastAsideSuffix = 100;

Error fileError(int errnoValue, const std::filesystem::path& path) {
  return posixError(errnoValue, path.string());
}

Result<void> writeAll(int fd, const std::string& bytes, const std::filesystem::path& path) {
  for (std::size_t written = 0; written < bytes.size();) {
    const auto count = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return fail(fileError(errno, path));
    written += static_cast<std::size_t>(count);
  }
  // Flushed before the caller's rename, so that the final name is not given to data that failed to
  // reach the disk.
  if (::fsync(fd) != 0) return fail(fileError(errno, path));
  return {};
}

}  // namespace

Result<void> createPrivateDirectories(const std::filesystem::path& directory) {
  std::filesystem::path current;
  for (const auto& part : directory) {
    current /= part;
    // Parents that already exist, the root included, are passed over with their permissions
    // unchanged.
    if (::mkdir(current.c_str(), 0700) == 0 || errno == EEXIST) continue;
    return fail(fileError(errno, current));
  }
  // EEXIST also comes from a plain file of that name, so the last part still has to prove to be a
  // directory.
  struct stat status {};
  if (::stat(directory.c_str(), &status) != 0) return fail(fileError(errno, directory));
  if (!S_ISDIR(status.st_mode)) return fail(fileError(ENOTDIR, directory));
  return {};
}

Result<void> writeFileAtomically(const std::filesystem::path& directory, const std::string& name,
                                 const std::string& bytes, bool replace) {
  std::string temporary = (directory / ".tmp-XXXXXX").string();
  // mkostemp replaces the X's inside `temporary` itself, so the later calls use the real name.
  const platform::Descriptor file(::mkostemp(temporary.data(), O_CLOEXEC));
  if (!file.valid()) return fail(fileError(errno, directory));
  const auto written = [&]() -> Result<void> {
    if (::fchmod(file.get(), 0600) != 0) return fail(fileError(errno, temporary));
    return writeAll(file.get(), bytes, temporary);
  }();
  const std::filesystem::path target = directory / name;
  if (written && ::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(),
                             replace ? 0u : RENAME_NOREPLACE) == 0) {
    return {};
  }
  // The error is captured before unlink, which may change errno. With `replace` false, a taken
  // name arrives here as EEXIST.
  const Error error = written ? fileError(errno, target) : written.error();
  ::unlink(temporary.c_str());
  return fail(error);
}

Result<std::filesystem::path> moveAside(const std::filesystem::path& path) {
  for (int suffix = 1; suffix <= kLastAsideSuffix; ++suffix) {
    std::filesystem::path aside = path;
    // Tries ".damaged", then ".damaged-2" up to ".damaged-100"; only a taken name leads to the
    // next attempt.
    aside += suffix == 1 ? ".damaged" : ".damaged-" + std::to_string(suffix);
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) {
      return aside;
    }
    if (errno != EEXIST) return fail(fileError(errno, path));
  }
  return fail(fileError(EEXIST, path));
}

}  // namespace kolvex::client
