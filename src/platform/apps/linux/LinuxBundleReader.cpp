#include <sys/stat.h>

#include <optional>
#include <string>

#include "platform/apps/linux/InfoPlist.hpp"
#include "platform/apps/linux/LinuxBundleReader.hpp"
#include "platform/process/linux/ProcessFiles.hpp"
#include "platform/system/RegularFile.hpp"

namespace kolvex::platform {

namespace {

// Far above any real Info.plist (a few KiB; the largest applications' some tens of KiB), checked
// before a byte is read: a bundle's file is its user's, and parsing costs many times its size.
constexpr std::size_t kMaxInfoPlistBytes = 256 * 1024;

class LinuxBundleReader final : public BundleReader {
 public:
  std::optional<Bundle> open(const std::filesystem::path& directory) const override {
    // A bundle on a FUSE mount that a user runs is not there for the service: every look inside
    // it would be a request to the user's server, which may never answer. So one named at a
    // start has moved or is no available app, and the scan's bundle cache holds no identifier
    // for it.
    // Users name bundles; a FIFO or device in place of the file is refused without blocking,
    // and a link there is not followed: root must not open what a user's link points to.
    if (!directory.is_absolute()) return std::nullopt;
    const auto file = processfiles::readOwnRegular((directory / "Contents" / "Info.plist").string(),
                                                   kMaxInfoPlistBytes);
    if (!file) return std::nullopt;
    const std::optional<InfoPlist> info = parseInfoPlist(file->bytes);
    if (!info) return std::nullopt;
    Bundle bundle{info->bundleIdentifier, std::nullopt, info->bundleName};
    // Joined as text: an absolute name must not replace the bundle's own folder.
    if (info->executableName) {
      bundle.executable = (directory / "Contents" / "MacOS").string() + "/" + *info->executableName;
    }
    return bundle;
  }

  std::filesystem::path resolve(const std::filesystem::path& path) const override {
    // As weakly_canonical, but never by a lookup inside a user's FUSE mount: the longest part
    // that the service can look up without one is resolved, the rest stays as written.
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    if (error) return path.lexically_normal();
    std::filesystem::path head = absolute.lexically_normal();
    if (head.filename().empty() && head != head.root_path()) head = head.parent_path();
    std::filesystem::path tail;
    while (!head.empty()) {
      if (const auto resolved = processfiles::resolveOwn(head.string()).resolved) {
        if (tail.empty()) return *resolved;
        return (std::filesystem::path(*resolved) / tail).lexically_normal();
      }
      if (head == head.root_path()) break;
      tail = tail.empty() ? head.filename() : head.filename() / tail;
      head = head.parent_path();
    }
    return path.lexically_normal();
  }

  bool isExecutableFile(const std::filesystem::path& path) const override {
    if (!path.is_absolute()) return false;
    const auto own = processfiles::resolveOwn(path.string());
    const struct stat& status = own.status;
    return own.resolved && S_ISREG(status.st_mode) &&
           (status.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
  }
};

}  // namespace

std::shared_ptr<BundleReader> makeLinuxBundleReader() {
  return std::make_shared<LinuxBundleReader>();
}

std::shared_ptr<BundleReader> makeBundleReader() {
  return makeLinuxBundleReader();
}

}  // namespace kolvex::platform
