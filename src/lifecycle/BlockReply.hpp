#pragma once

#include <optional>
#include <string>

namespace kolvex {

// The answer of a start or status request: a commitment's JSON and a user-facing message, each
// optional. Both together mean a block is in force and something needs the user's attention.
struct BlockReply {
  std::optional<std::string> data;
  std::optional<std::string> message;

  bool operator==(const BlockReply&) const = default;
};

}  // namespace kolvex
