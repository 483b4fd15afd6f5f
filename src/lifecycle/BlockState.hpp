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

// How long a block lasts and how much of that has passed, measured apart from the wall clock,
// which anyone with the right can set. `elapsed` was true at `elapsedAt` on the boot clock of the
// boot `elapsedBoot`; within that boot the boot clock says how much more has passed since. A
// checkpoint is written at least once a minute, so that after a restart of the machine the block
// goes on from no less than what it had measured.
struct BlockTiming {
  double started = 0;    // the wall clock at the start, seconds since 2001-01-01T00:00:00 UTC
  double length = 0;     // seconds from the start to the end; grows when the block is extended
  double elapsed = 0;    // seconds of the block that had passed at the checkpoint
  double elapsedAt = 0;  // the boot clock at the checkpoint
  std::int64_t elapsedBoot = 0;  // the boot identifier of that boot clock

  bool operator==(const BlockTiming&) const = default;
};

// The running block, as held in memory and persisted in "state.json".
struct BlockState {
  FocusCommitment commitment;
  std::uint32_t owner = 0;             // effective user ID of the client that started it
  std::vector<std::string> addresses;  // what the packet-filter rules block; may be empty
  std::optional<std::string> token;    // the filter's enable reference, valid only in `boot`
  std::int64_t boot = 0;               // boot identifier of the boot that last applied it
  // Nothing in a file written before blocks were measured apart from the wall clock; recovery
  // then measures from the stored deadline.
  std::optional<BlockTiming> timing = std::nullopt;

  bool operator==(const BlockState&) const = default;
};

// The stored token when it was obtained in the boot `currentBoot`; nothing otherwise. Every
// token handed to the packet filter goes through here, since a reference from an earlier boot
// names nothing (or someone else's reference) in this one.
std::optional<std::string> usableToken(const BlockState& state, std::int64_t currentBoot);

// The JSON form: "commitment", "owner", "addresses", "boot", "token" only when present, and
// "started", "length", "elapsed", "elapsedAt" and "elapsedBoot" together when timed.
nlohmann::json blockStateToJson(const BlockState& state);
Result<BlockState> blockStateFromJson(const nlohmann::json& json);

// Compact JSON text; fails with a "JSON" error when a text is not valid UTF-8.
Result<std::string> encodeBlockState(const BlockState& state);
Result<BlockState> decodeBlockState(std::string_view text);

}  // namespace kolvex
