#pragma once

#include <string>

namespace kolvex::platform {

// A random UUID in canonical upper-case text.
std::string randomUuid();

}  // namespace kolvex::platform
