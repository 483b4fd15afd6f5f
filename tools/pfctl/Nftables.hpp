#pragma once

#include <string>

#include "common/Error.hpp"

namespace kolvex::pf {

// Runs one nftables batch through libnftables; the kernel applies all of it or none.
Result<void> applyNftScript(const std::string& script);

}  // namespace kolvex::pf
