#pragma once

#include <memory>

#include "platform/system/Resolver.hpp"

namespace kolvex::platform {

std::shared_ptr<Resolver> makeLinuxResolver();

}  // namespace kolvex::platform
