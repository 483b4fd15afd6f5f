#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "commitment/FocusCommitment.hpp"
#include "platform/process/ProcessTable.hpp"

namespace kolvex::client {

// Whether `executablePath` (as /proc shows it, " (deleted)" after an upgrade included) is a
// Firefox program: the Debian and Mozilla builds, ESR or not, and the Snap's.
bool isFirefoxProgram(std::string_view executablePath);

// Whether a Firefox of user `uid` runs now, told by the program of its processes rather than by
// a name a process can give itself.
bool firefoxRunningFor(platform::ProcessTable& processes, std::uint32_t uid);

// The one line a start says when `block` blocks websites and a Firefox was already open: Firefox
// reads its policies and the hosts file only when it starts.
std::optional<std::string> firefoxRestartNotice(const FocusCommitment& block,
                                                bool firefoxWasRunning);

}  // namespace kolvex::client
