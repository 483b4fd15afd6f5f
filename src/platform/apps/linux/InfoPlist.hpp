#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kolvex::platform {

// The keys of an application's Info.plist that the service and its clients rely on.
struct InfoPlist {
  std::optional<std::string> bundleIdentifier;  // CFBundleIdentifier, when it is a string
  std::optional<std::string> executableName;    // CFBundleExecutable, when a non-empty string
  std::optional<std::string> bundleName;        // CFBundleName, when a non-empty string
};

// Reads an XML or binary property list whose root is a dictionary; nothing for anything else.
std::optional<InfoPlist> parseInfoPlist(std::string_view bytes);

}  // namespace kolvex::platform
