#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/apps/DesktopEntryReader.hpp"

namespace kolvex::platform {

// Whether a program named in an entry is installed, looked up on the reader's own search path.
using ProgramExists = std::function<bool(std::string_view program)>;

// The keys of one desktop entry file as the desktop's own library reads them; nothing for a
// file that is not an application entry. The desktop ID is left for the caller, which knows
// the folder the file was found in.
std::optional<DesktopEntry> parseDesktopEntry(const std::string& bytes,
                                              const ProgramExists& programExists);

}  // namespace kolvex::platform
