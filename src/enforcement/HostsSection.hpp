#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/Error.hpp"
#include "platform/Platform.hpp"

namespace kolvex {

// Firefox keeps its own DNS over HTTPS off while this name resolves to nothing usable. It asks
// for the name in its absolute form, with the final dot, which the system's hosts lookup tells
// apart from the plain one, so the section holds both.
inline constexpr const char* kDnsCanaryName = "use-application-dns.net";
inline constexpr const char* kDnsCanaryAbsoluteName = "use-application-dns.net.";

// The names the hosts section of a block with `domains` is written for: the domains and, while
// there are any, Firefox's canary name. Every writer of the section (start, recovery, repair)
// goes through here, so that they all write the same section.
std::vector<std::string> hostsNamesFor(const std::vector<std::string>& domains);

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
