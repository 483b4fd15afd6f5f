#pragma once

#include <string>
#include <string_view>

namespace kolvex {

// The signing identifier a client must carry to be admitted.
inline constexpr std::string_view kClientIdentifier = "com.orvane.kolvexapp";

// Whether every user-perceived character of `teamIdentifier` is a single scalar below U+0080
// that is a letter or a digit. No length bound: an empty Team ID passes. Bytes that are not
// UTF-8 fail.
bool isAcceptableTeamIdentifier(std::string_view teamIdentifier);

// The peer requirement built from the service's own Team ID, written in unchanged.
std::string peerRequirementText(std::string_view teamIdentifier);

}  // namespace kolvex
