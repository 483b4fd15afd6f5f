#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>

#include "FilterState.hpp"
#include "PfctlCommand.hpp"
#include "common/Error.hpp"

namespace kolvex::pf {

// What a command read before the state was touched: the file of -f or standard input of -a,
// and for "-a NAME -sr" the addresses that the nftables table rejects right now.
struct CommandInput {
  std::string text;
  std::set<std::string> rejectedNow;
};

struct CommandOutcome {
  FilterState state;     // the state after the command
  bool changed = false;  // whether the state must be saved and the filter synchronised
  std::string standardOutput;
  std::string standardError;
};

// Applies one state command (every command but KillConnectionStates) to `state`.
// `newToken` gives random 64-bit values; the first one that is neither 0 nor held is used.
Result<CommandOutcome> runCommand(const PfctlCommand& command, FilterState state,
                                  const CommandInput& input,
                                  const std::function<std::uint64_t()>& newToken);

}  // namespace kolvex::pf
