#include "platform/linux/LinuxFactories.hpp"

namespace kolvex::platform {

namespace {

class LinuxBundleReader final : public BundleReader {
 public:
  std::optional<Bundle> open(const std::filesystem::path&) const override { return std::nullopt; }
  std::filesystem::path resolve(const std::filesystem::path& path) const override {
    return path.lexically_normal();
  }
  bool isExecutableFile(const std::filesystem::path&) const override { return false; }
};

}  // namespace

std::shared_ptr<BundleReader> makeLinuxBundleReader() {
  return std::make_shared<LinuxBundleReader>();
}

}  // namespace kolvex::platform
