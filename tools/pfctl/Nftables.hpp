#pragma once

#include <string>

#include "common/Error.hpp"

namespace kolvex::pf {

// Runs one nftables batch through libnftables; the kernel applies all of it or none.
Result<void> applyNftScript(const std::string& script);

// The JSON listing of the table of kNftTable as the kernel holds it now; empty when there is
// no such table (someone flushed the whole rule set or deleted it).
Result<std::string> listNftTable();

}  // namespace kolvex::pf
