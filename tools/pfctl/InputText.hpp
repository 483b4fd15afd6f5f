#pragma once

#include <cstddef>
#include <string>

#include "common/Error.hpp"

namespace kolvex::pf {

// Rule sets are small; anything larger than this is refused rather than held in memory.
inline constexpr std::size_t kInputLimit = 4 * 1024 * 1024;

Result<std::string> readFileText(const std::string& path);
Result<std::string> readStandardInput();

}  // namespace kolvex::pf
