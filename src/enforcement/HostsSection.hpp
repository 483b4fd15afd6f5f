#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/Error.hpp"
#include "platform/Platform.hpp"

namespace kolvex {

// The whole hosts text with the old marked section removed and one for `domains` appended.
Result<std::string> replaceHostsSection(std::string_view text,
                                        const std::vector<std::string>& domains);

// Brings the hosts file (platform.paths.hostsFile) to replaceHostsSection's text atomically,
// then flushes the name caches (failures of the flush ignored).
Result<void> updateHostsFile(const platform::Platform& platform,
                             const std::vector<std::string>& domains);

// Whether the hosts file already holds what updateHostsFile would write for `domains`, so that
// it would not rewrite it. Fails as updateHostsFile's reading does.
Result<bool> hostsFileCurrent(const platform::Platform& platform,
                              const std::vector<std::string>& domains);

}  // namespace kolvex
