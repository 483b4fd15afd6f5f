#include <sys/stat.h>

#include <optional>
#include <string>

#include "platform/apps/linux/InfoPlist.hpp"
#include "platform/apps/linux/LinuxBundleReader.hpp"
#include "platform/system/RegularFile.hpp"

namespace kolvex::platform {

namespace {

// Far above any real Info.plist (a few KiB; the largest applications' some tens of KiB), checked
// before a byte is read: a bundle's file is its user's, and parsing costs many times its size.
constexpr std::size_t kMaxInfoPlistBytes = 256 * 1024;

class LinuxBundleReader final : public BundleReader {
 public:
  std::optional<Bundle> open(const std::filesystem::path& directory) const override {
    // Users name bundles; a FIFO or device in place of the file is refused without blocking,
    // and a link there is not followed: root must not open what a user's link points to.
    const auto file = readRegularFile(directory / "Contents" / "Info.plist", kMaxInfoPlistBytes,
                                      LastLink::refuse);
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

std::shared_ptr<BundleReader> makeBundleReader() {
  return makeLinuxBundleReader();
}

}  // namespace kolvex::platform
