#include "enforcement/ApplicationRules.hpp"

#include <algorithm>
#include <cctype>

#include "commitment/FocusApplicationPolicy.hpp"

// The bundles a program lies in, and the cache of their identifiers.
namespace kolvex {
namespace {

constexpr std::size_t kBundleCacheLimit = 4096;

constexpr std::string_view kRoot = "/";

// The path without its last component; "/" for an entry of the root, empty for a path that
// is not absolute (there is no way out of it to walk).
std::string_view withoutLastComponent(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  return slash == 0 ? kRoot : path.substr(0, slash);
}

// Whether the last component has the extension "app" in any letter case. A leading dot
// starts a hidden name, not an extension.
bool hasAppExtension(std::string_view directory) {
  const std::string_view name = directory.substr(directory.rfind('/') + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view extension = name.substr(dot + 1);
  constexpr std::string_view kApp = "app";
  if (extension.size() != kApp.size()) return false;
  for (std::size_t i = 0; i < kApp.size(); ++i) {
    const char c = extension[i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != kApp[i]) return false;
  }
  return true;
}

}  // namespace

// A bundle on a FUSE mount that a user runs is never opened: its server may never answer. Its
// program is judged as one the service cannot read.
bool ApplicationRules::onUsersFuseMount(int pid, std::string_view path) {
  std::string lowered(path);
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lowered.find(".app/") != std::string::npos &&
         processes_.unreadableProgramMounter(pid).has_value();
}

template <class Lookup>
std::optional<bool> ApplicationRules::walkBundles(std::string_view path,
                                                  const std::unordered_set<std::string>& blocked,
                                                  Lookup lookup) {
  std::string_view directory = withoutLastComponent(path);
  bool found = false;
  // Innermost bundle first: a protected bundle or location anywhere on the way out wins over
  // a blocked bundle found before it.
  while (!directory.empty() && directory != kRoot) {
    if (hasAppExtension(directory)) {
      const std::string* identifier = lookup(directory);
      if (identifier == nullptr) return std::nullopt;
      if (FocusApplicationPolicy::protectedBundleIdentifiers().contains(*identifier)) return false;
      if (FocusApplicationPolicy::isProtectedLocation(directory)) return false;
      if (blocked.contains(*identifier)) found = true;
    }
    directory = withoutLastComponent(directory);
  }
  return found;
}

bool ApplicationRules::isBlockedExecutable(const std::string& path,
                                           const std::unordered_set<std::string>& blocked) {
  return *walkBundles(path, blocked,
                      [this](std::string_view directory) { return &bundleIdentifier(directory); });
}

std::optional<bool> ApplicationRules::blockedFromCache(
    std::string_view path, const std::unordered_set<std::string>& blocked) const {
  return walkBundles(path, blocked, [this](std::string_view directory) -> const std::string* {
    const auto cached = bundleCache_.find(directory);
    return cached == bundleCache_.end() ? nullptr : &cached->second;
  });
}

const std::string& ApplicationRules::bundleIdentifier(std::string_view directory) {
  if (const auto cached = bundleCache_.find(directory); cached != bundleCache_.end()) {
    return cached->second;
  }
  const auto bundle = bundles_.open(std::filesystem::path(directory));
  std::string identifier = bundle && bundle->identifier ? *bundle->identifier : std::string();
  if (bundleCache_.size() > kBundleCacheLimit) bundleCache_.clear();
  return bundleCache_.emplace(std::string(directory), std::move(identifier)).first->second;
}

std::size_t ApplicationRules::bundleCacheSize() const {
  return bundleCache_.size();
}

}  // namespace kolvex
