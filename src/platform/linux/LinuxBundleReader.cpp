#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "platform/linux/InfoPlist.hpp"
#include "platform/linux/LinuxFactories.hpp"

namespace kolvex::platform {

namespace {

// Far above any real Info.plist; keeps a hostile file from filling the service's memory.
constexpr off_t kMaxInfoPlistBytes = 16 * 1024 * 1024;

// The whole content of a regular file, or nothing. A FIFO or device in place of the file is
// refused without blocking, since the service reads bundles that users name.
std::optional<std::string> readRegularFile(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct stat status {};
  std::optional<std::string> content;
  if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
      status.st_size <= kMaxInfoPlistBytes) {
    std::string bytes;
    char buffer[8192];
    while (true) {
      const ssize_t count = ::read(fd, buffer, sizeof buffer);
      if (count < 0 && errno == EINTR) continue;
      if (count <= 0) {
        if (count == 0) content = std::move(bytes);
        break;
      }
      bytes.append(buffer, static_cast<std::size_t>(count));
      if (bytes.size() > static_cast<std::size_t>(kMaxInfoPlistBytes)) break;
    }
  }
  ::close(fd);
  return content;
}

class LinuxBundleReader final : public BundleReader {
 public:
  std::optional<Bundle> open(const std::filesystem::path& directory) const override {
    const std::optional<std::string> bytes = readRegularFile(directory / "Contents" / "Info.plist");
    if (!bytes) return std::nullopt;
    const std::optional<InfoPlist> info = parseInfoPlist(*bytes);
    if (!info) return std::nullopt;
    Bundle bundle{info->bundleIdentifier, std::nullopt, info->bundleName};
    // Joined as text: an absolute name must not replace the bundle's own folder.
    if (info->executableName) {
      bundle.executable = (directory / "Contents" / "MacOS").string() + "/" + *info->executableName;
    }
    return bundle;
  }

  std::filesystem::path resolve(const std::filesystem::path& path) const override {
    std::error_code error;
    std::filesystem::path resolved = std::filesystem::weakly_canonical(path, error);
    if (error) return path.lexically_normal();
    return resolved;
  }

  bool isExecutableFile(const std::filesystem::path& path) const override {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
           (status.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
  }
};

}  // namespace

std::shared_ptr<BundleReader> makeLinuxBundleReader() {
  return std::make_shared<LinuxBundleReader>();
}

}  // namespace kolvex::platform
