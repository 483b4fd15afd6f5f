#pragma once

#include <string>
#include <vector>

#include "lifecycle/BlockState.hpp"

namespace kolvex {

// The names that the hosts section is written for while `state`'s websites are blocked. The
// start, recovery and the guard's repair all write through here, so that they write the same
// section and a repair never finds its own section changed.
std::vector<std::string> hostsSectionDomains(const BlockState& state);

}  // namespace kolvex
