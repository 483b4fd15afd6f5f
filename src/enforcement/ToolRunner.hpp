#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/Error.hpp"
#include "platform/system/ToolLauncher.hpp"

namespace kolvex {

// Runs one system tool to its end and returns its output decoded as UTF-8 with replacement.
// Standard error is collected only for the exact argument list {"-E"}. A non-zero status or a
// death by signal fails with "A system network rule couldn't be applied (<tool>, <status>)."
Result<std::string> runTool(platform::ToolLauncher& launcher, const std::string& executablePath,
                            const std::vector<std::string>& arguments,
                            const std::optional<std::string>& input = std::nullopt);

}  // namespace kolvex
