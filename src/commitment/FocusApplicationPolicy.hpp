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
#include "platform/BundleReader.hpp"

namespace kolvex::FocusApplicationPolicy {

// The applications that can never be blocked; exact, case-sensitive membership.
const std::unordered_set<std::string>& protectedBundleIdentifiers();

// Whether `path` begins with "/System/Library/" or "/Library/Apple/".
bool isProtectedLocation(std::string_view path);

std::expected<void, FocusBlocklist::BlocklistError> validate(
    const std::vector<FocusApplication>& applications);

// Whether `location`, or any enclosing ".app" directory, is a protected application.
bool isProtected(const platform::BundleReader& bundles, const std::filesystem::path& location);

// validate, then the checks on disk. Fails with validate's error (as toError()) or with the
// service error "“<name>” has moved or isn't an available app. Choose it again before starting."
Result<void> verifyAvailable(const platform::BundleReader& bundles,
                             const std::vector<FocusApplication>& applications);

}  // namespace kolvex::FocusApplicationPolicy
