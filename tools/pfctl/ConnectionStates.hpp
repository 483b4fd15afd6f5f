#pragma once

#include <string>

#include "common/Error.hpp"

namespace kolvex::pf {

// Destroys the sockets of this network namespace whose peer is `address` (a canonical
// numeric text), with "ss -K" of iproute2.
Result<void> killConnectionStates(const std::string& address);

}  // namespace kolvex::pf
