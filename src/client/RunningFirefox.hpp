#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "commitment/FocusCommitment.hpp"
#include "platform/process/ProcessTable.hpp"

namespace kolvex::client {

// Whether `executablePath` (as /proc shows it, " (deleted)" after an upgrade included) is a
// Firefox program: the Debian and Mozilla builds, ESR or not, and the Snap's.
bool isFirefoxProgram(std::string_view executablePath);

// Firefox's one system-wide policy file, the one the service merges its policies into.
inline constexpr const char* kFirefoxPolicyFile = "/etc/firefox/policies/policies.json";

// Whether a Firefox of user `uid` runs that started before `secondsSinceBoot`, told by the
// program of its processes rather than by a name a process can give itself; on the clock of
// process start times (seconds since the machine booted, suspend included).
bool firefoxStartedBefore(platform::ProcessTable& processes, std::uint32_t uid,
                          double secondsSinceBoot);

// When `policyFile` was last written, in seconds since boot; nothing when it cannot be told.
std::optional<double> writtenSinceBoot(const std::filesystem::path& policyFile);

// Whether a Firefox of user `uid` runs that has not read the policies in force: Firefox reads its
// policy file only when it starts, so one that started before the file was last written runs
// without them until it is restarted. False when there is no policy file.
bool firefoxMissesPolicies(platform::ProcessTable& processes, std::uint32_t uid,
                           const std::filesystem::path& policyFile = kFirefoxPolicyFile);

// The one line beside a block that blocks websites while a Firefox runs that must be restarted
// (firefoxMissesPolicies), said for as long as one does.
std::optional<std::string> firefoxRestartNotice(const FocusCommitment& block,
                                                bool firefoxMissesPolicies);

}  // namespace kolvex::client
