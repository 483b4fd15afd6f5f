#include <cstdint>
#include <string>
#include <string_view>

#include "service/PeerRequirement.hpp"
#include "service/TeamIdentifier.hpp"

// Only the exact form parses, so a parsed requirement written out again is the input; and the
// text built from an acceptable Team ID parses back to the client's identifier and that ID.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto requirement = kolvex::parsePeerRequirement(text)) {
    const std::string written = "anchor apple generic and identifier \"" + requirement->identifier +
                                "\" and certificate leaf[subject.OU] = \"" +
                                requirement->teamIdentifier + "\"";
    if (written != text) __builtin_trap();
  }
  if (kolvex::isAcceptableTeamIdentifier(text)) {
    const auto built = kolvex::parsePeerRequirement(kolvex::peerRequirementText(text));
    const kolvex::PeerRequirement expected{std::string(kolvex::kClientIdentifier),
                                           std::string(text)};
    if (!built || *built != expected) __builtin_trap();
  }
  return 0;
}
