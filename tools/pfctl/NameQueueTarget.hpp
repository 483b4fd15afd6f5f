#pragma once

#include "common/Error.hpp"

namespace kolvex::pf {

// Puts the xtables NFQUEUE target (the name filter's queue, with bypass) first in the names
// chain of this tool's table, through nftables' compatibility layer: for a kernel that has no
// native queue statement, which nftables' own language cannot reach.
Result<void> insertXtablesQueueTarget();

}  // namespace kolvex::pf
