#pragma once

#include <optional>
#include <string_view>

namespace kolvex::platform {

// The value of variable `name` in a process's environment as /proc gives it: NUL-separated
// "NAME=VALUE" words, written by the process itself, so hostile input. The first definition
// wins, as getenv reads it; a word without "=" defines nothing.
std::optional<std::string_view> environmentVariable(std::string_view environment,
                                                    std::string_view name);

}  // namespace kolvex::platform
