#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "commitment/FocusBlocklist.hpp"
#include "commitment/FocusCommitment.hpp"
#include "common/Error.hpp"
#include "platform/apps/BundleReader.hpp"
#include "platform/apps/DesktopEntryReader.hpp"

namespace kolvex::FocusApplicationPolicy {

// The applications that can never be blocked; exact, case-sensitive membership.
const std::unordered_set<std::string>& protectedBundleIdentifiers();

// Whether `path` lies under a protected location: a protected folder of the shared programs'
// table ("/System/Library/", "/Library/Apple/", "/usr/libexec/kolvex/", "/usr/lib/systemd/"...).
bool isProtectedLocation(std::string_view path);

// An entry is a bundle (path ending in ".app") or a desktop entry (path ending in ".desktop",
// which must lie in one of `desktopDirectories`). A bundle that breaks a rule can't be blocked;
// a desktop entry can't be blocked only when it names a protected application, and is refused
// as not available for any other fault.
[[nodiscard]] std::expected<void, FocusBlocklist::BlocklistError> validate(
    const std::vector<FocusApplication>& applications,
    const std::vector<std::filesystem::path>& desktopDirectories = {});

// Whether `location`, or any enclosing ".app" directory, is a protected application.
bool isProtected(const platform::BundleReader& bundles, const std::filesystem::path& location);

// validate, then the checks on disk. Fails with validate's error (as toError()) or with the
// service error "“<name>” has moved or isn't an available app. Choose it again before starting."
Result<void> verifyAvailable(const platform::BundleReader& bundles,
                             const std::vector<FocusApplication>& applications);
// The same for the applications `user` asked for, desktop entries included; without a
// reader every desktop entry is refused.
Result<void> verifyAvailable(const platform::BundleReader& bundles,
                             const platform::DesktopEntryReader* desktopEntries, std::uint32_t user,
                             const std::vector<FocusApplication>& applications);

}  // namespace kolvex::FocusApplicationPolicy
