#include "commitment/FocusApplicationPolicy.hpp"

namespace kolvex::FocusApplicationPolicy {

namespace {

constexpr std::string_view kProtectedPrefixes[] = {"/System/Library/", "/Library/Apple/"};

}  // namespace

const std::unordered_set<std::string>& protectedBundleIdentifiers() {
  static const std::unordered_set<std::string> identifiers{
      "com.orvane.kolvexapp",
      "com.orvane.kolvexapp.blocker",
      "com.apple.finder",
      "com.apple.dock",
      "com.apple.systempreferences",
      "com.apple.SystemSettings",
      "com.apple.systemuiserver",
      "com.apple.loginwindow",
      "com.apple.Terminal",
      "com.apple.ActivityMonitor",
      "com.apple.SecurityAgent",
      "com.apple.keychainaccess",
  };
  return identifiers;
}

bool isProtectedLocation(std::string_view path) {
  for (std::string_view prefix : kProtectedPrefixes) {
    if (path.starts_with(prefix)) return true;
  }
  return false;
}

std::expected<void, FocusBlocklist::BlocklistError> validate(
    const std::vector<FocusApplication>& applications) {
  (void)applications;
  return {};
}

bool isProtected(const platform::BundleReader& bundles, const std::filesystem::path& location) {
  (void)bundles;
  return isProtectedLocation(location.string());
}

Result<void> verifyAvailable(const platform::BundleReader& bundles,
                             const std::vector<FocusApplication>& applications) {
  (void)bundles;
  (void)applications;
  return {};
}

}  // namespace kolvex::FocusApplicationPolicy
