#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "commitment/FocusCommitment.hpp"
#include "common/Error.hpp"
#include "platform/Platform.hpp"

namespace kolvex {

inline constexpr std::uint64_t kLargestPayload = 262'143;
inline constexpr double kLongestBlockSeconds = 36'000;
// Recorded when a failed start or extend could not be undone.
inline constexpr const char* kPartialBlockMessage =
    "A partial block needs cleanup. Keep Kolvex's background helper enabled until its deadline.";

// The refusal of a start while a block runs, naming when it ends in the short time style.
std::string alreadyRunningMessage(const std::string& thisMachine, double until);

// The 8-4-4-4-12 hexadecimal text form, either letter case.
bool isUuidText(std::string_view text);

// The checks a start request passes before anything on the machine changes, in order: size,
// decoding, identifier, time left, content, website normal form, applications. Fails with the
// message for the user. Desktop entries are looked for where `caller` may keep them.
Result<FocusCommitment> acceptableCommitment(const platform::Platform& platform,
                                             std::string_view payload, std::uint64_t payloadSize,
                                             std::uint32_t caller);

// The checks of a start on the websites and applications of `commitment` alone: the websites
// in their normal form, the applications available to `caller`.
Result<void> checkListsAsAStartDoes(const platform::Platform& platform,
                                    const FocusCommitment& commitment, std::uint32_t caller);

}  // namespace kolvex
