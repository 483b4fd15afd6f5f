#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kolvex::client {

// The file name of a saved blocklist, from its name: letters, digits, space, "-", "_" and
// every non-ASCII byte stay as they are; any other byte is written "%XX". No name can reach
// outside the folder ("/" and "." are escaped), no two names share a file, and no file name
// begins with "." (the store's temporary files do). Nothing for an empty name or one whose
// file name would be too long for the file system.
std::optional<std::string> blocklistFileName(std::string_view name);

}  // namespace kolvex::client
