#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "commitment/FocusCommitment.hpp"
#include "common/Error.hpp"

namespace kolvex {

// The running block, as held in memory and persisted in "state.json".
struct BlockState {
  FocusCommitment commitment;
  std::uint32_t owner = 0;             // effective user ID of the client that started it
  std::vector<std::string> addresses;  // what the packet-filter rules block; may be empty
  std::optional<std::string> token;    // the filter's enable reference, valid only in `boot`
  std::int64_t boot = 0;               // boot identifier of the boot that last applied it

  bool operator==(const BlockState&) const = default;
};

// The stored token when it was obtained in the boot `currentBoot`; nothing otherwise. Every
// token handed to the packet filter goes through here, since a reference from an earlier boot
// names nothing (or someone else's reference) in this one.
std::optional<std::string> usableToken(const BlockState& state, std::int64_t currentBoot);

// The JSON form: "commitment", "owner", "addresses", "boot", and "token" only when present.
nlohmann::json blockStateToJson(const BlockState& state);
Result<BlockState> blockStateFromJson(const nlohmann::json& json);

// Compact JSON text; fails with a "JSON" error when a text is not valid UTF-8.
Result<std::string> encodeBlockState(const BlockState& state);
Result<BlockState> decodeBlockState(std::string_view text);

}  // namespace kolvex
