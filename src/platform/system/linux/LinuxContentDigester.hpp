#pragma once

#include <memory>

#include "platform/system/ContentDigester.hpp"

namespace kolvex::platform {

std::shared_ptr<ContentDigester> makeLinuxContentDigester();

}  // namespace kolvex::platform
