#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "commitment/FocusPlan.hpp"
#include "common/Error.hpp"
#include "platform/Platform.hpp"

namespace kolvex {

// The checks of a plan that a user saves, before it is kept: size, decoding, identifier, the
// plan's own shape, content, and its websites and applications as a start checks them (for
// `caller`, whose desktop entries count). Fails with the message for the user.
Result<FocusPlan> acceptablePlan(const platform::Platform& platform, std::string_view payload,
                                 std::uint64_t payloadSize, std::uint32_t caller);

// The identifier that a removal names: a UUID text, within the size of one.
Result<std::string> acceptablePlanIdentifier(std::string_view payload, std::uint64_t payloadSize);

}  // namespace kolvex
