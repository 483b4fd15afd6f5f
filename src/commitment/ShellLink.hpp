#pragma once

#include <optional>
#include <string>
#include <string_view>

// Windows shell links (".lnk"), as Wine's menu entries start their programs through them. The
// file is the user's: every offset and size in it is checked against the bytes read.
namespace kolvex::ShellLink {

// The Windows path a link leads to: its link information's local base path (with its common
// suffix), "C:\Game\game.exe". Nothing for a link to anything else or a malformed file.
std::optional<std::string> targetOf(std::string_view bytes);

}  // namespace kolvex::ShellLink
