#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace kolvex::platform {

struct Bundle {
  std::optional<std::string> identifier;            // CFBundleIdentifier
  std::optional<std::filesystem::path> executable;  // Contents/MacOS/<CFBundleExecutable>
  std::optional<std::string> name;                  // CFBundleName, as the Finder shows it
};

// Application bundles and file locations on disk.
class BundleReader {
 public:
  virtual ~BundleReader() = default;
  // The bundle at a directory whose name ends in ".app", or nothing when there is none.
  virtual std::optional<Bundle> open(const std::filesystem::path& directory) const = 0;
  // Every symbolic link followed; "." and ".." removed. A missing tail stays as written.
  virtual std::filesystem::path resolve(const std::filesystem::path& path) const = 0;
  // A regular file with an execute bit.
  virtual bool isExecutableFile(const std::filesystem::path& path) const = 0;
};

// The reader of this platform, for programs that read bundles without a Platform of their own
// (the client's catalogue).
std::shared_ptr<BundleReader> makeBundleReader();

}  // namespace kolvex::platform
