#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kolvex {

// The name of the policy file the service puts into a Chromium-family managed policies folder.
inline constexpr const char* kChromiumPolicyFileName = "kolvex-tarnlock.json";

// The policy file of a Chromium-family browser for a block of `domains`: every domain and its
// subdomains refused (a filter without a leading dot covers the subdomains), and the browser's
// own DNS over HTTPS off, so that it resolves through the system and its hosts file.
std::string chromiumPolicyText(const std::vector<std::string>& domains);

// Firefox's website-filter match patterns for `domains`; "*.example.com" also matches
// "example.com" itself.
std::vector<std::string> firefoxBlockPatterns(const std::vector<std::string>& domains);

struct FirefoxPolicyMerge {
  std::string text;
  // The administrator's file could not be read as a policy file and is not part of `text`.
  // Firefox ignores such a file as a whole, so nothing it said is in force meanwhile either.
  bool administratorTextIgnored = false;
};

// Firefox's policy file while `domains` are blocked: the administrator's policies (nothing when
// there is no file) with DNS over HTTPS off and locked, and the block's patterns added to the
// website filter's blocked ones. Every other policy of the administrator stays as it is.
FirefoxPolicyMerge mergeFirefoxPolicies(std::optional<std::string_view> administratorText,
                                        const std::vector<std::string>& domains);

}  // namespace kolvex
