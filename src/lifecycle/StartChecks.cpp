#include "lifecycle/StartChecks.hpp"

#include <algorithm>
#include <cctype>
#include <string>

#include "commitment/FocusApplicationPolicy.hpp"
#include "commitment/FocusBlocklist.hpp"
#include "common/Joined.hpp"

namespace kolvex {
namespace {

constexpr const char* kInvalidRequest = "Choose a valid blocklist and a timer of at most 10 hours.";

bool isHexDigit(char c) {
  // The cast matters: isxdigit is undefined for negative values, which a plain char can hold for
  // non-ASCII bytes.
  return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

// Identifier, time left (measured once, here) and content.
bool passesFirstChecks(const FocusCommitment& commitment, double now) {
  const double timeLeft = commitment.until - now;
  // Exactly 36000 seconds left passes and 36000.5 does not; a deadline equal to the current time
  // is refused. Either list may be empty, but not both.
  return isUuidText(commitment.id) && timeLeft > 0 && timeLeft <= kLongestBlockSeconds &&
         !(commitment.domains.empty() && commitment.applications.empty());
}

// The client must send its websites normalised already: the service blocks exactly the list it
// was sent or nothing.
Result<void> checkWebsites(const FocusCommitment& commitment) {
  auto normal = FocusBlocklist::normalizedDomains(joined(commitment.domains, "\n"),
                                                  !commitment.applications.empty());
  if (!normal) return fail(normal.error().toError());
  if (*normal != commitment.domains) return fail(blockerError(kInvalidRequest));
  return {};
}

}  // namespace

bool isUuidText(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool hyphenPlace = i == 8 || i == 13 || i == 18 || i == 23;
    // At the four hyphen places only '-' passes, elsewhere only a hex digit, so a misplaced hyphen
    // fails.
    if (hyphenPlace ? text[i] != '-' : !isHexDigit(text[i])) return false;
  }
  return true;
}

Result<FocusCommitment> acceptableCommitment(const platform::Platform& platform,
                                             std::string_view payload, std::uint64_t payloadSize,
                                             std::uint32_t caller) {
  // Checked before the payload is looked at, so an oversized one costs nothing to refuse.
  if (std::max<std::uint64_t>(payloadSize, payload.size()) > kLargestPayload)
    return fail(blockerError("The blocklist is too large."));
  auto commitment = decodeCommitment(payload);
  if (!commitment) return fail(commitment.error());
  if (!passesFirstChecks(*commitment, platform.now())) return fail(blockerError(kInvalidRequest));
  if (auto websites = checkWebsites(*commitment); !websites) return fail(websites.error());
  // Comes last, so installed applications are looked up only for a commitment that passed
  // everything else.
  auto available = FocusApplicationPolicy::verifyAvailable(
      *platform.bundles, platform.desktopEntries.get(), caller, commitment->applications);
  if (!available) return fail(available.error());
  return commitment;
}

}  // namespace kolvex
