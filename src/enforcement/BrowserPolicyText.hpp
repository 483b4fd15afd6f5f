#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kolvex {

// The name of the policy file the service puts into a Chromium-family managed policies folder.
inline constexpr const char* kChromiumPolicyFileName = "kolvex-tarnlock.json";

// The policy file of a Chromium-family browser for a block of `domains`: every domain and its
// subdomains refused (a filter without a leading dot covers the subdomains), the browser's own
// DNS over HTTPS off, so that it resolves through the system and its hosts file, and Encrypted
// Client Hello off (GREASE included), so that its hellos show the name they are for.
std::string chromiumPolicyText(const std::vector<std::string>& domains);

// The name of the preference file the service puts into Debian's Firefox ESR preference folder.
inline constexpr const char* kFirefoxEsrPreferenceFileName = "kolvex-tarnlock.js";

// Firefox ESR's system preferences while websites are blocked, locked: no Encrypted Client Hello
// extension at all, not even the GREASE one Firefox sends on every HTTPS connection (a policy
// cannot turn that off), so that its hellos to a neighbour of a blocked site show their name.
std::string firefoxEsrPreferenceText();

struct FirefoxPolicyMerge {
  std::string text;
  // The administrator's file could not be read as a policy file and is not part of `text`.
  // Firefox ignores such a file as a whole, so nothing it said is in force meanwhile either.
  bool administratorTextIgnored = false;
};

// Firefox's policy file while websites are blocked: the administrator's policies (nothing when
// there is no file) with DNS over HTTPS off and locked and the preferences that fetch Encrypted
// Client Hello configurations off and locked. Every other policy and preference of the
// administrator stays as it is. The name filter refuses the block's websites, so Firefox gets
// no website filter of ours: one would outlive the block in a Firefox started during it.
FirefoxPolicyMerge mergeFirefoxPolicies(std::optional<std::string_view> administratorText);

}  // namespace kolvex
