#pragma once

#include "platform/Platform.hpp"

namespace kolvex::platform {

// The fixed paths of the shipped service on Linux, in one place.
Paths linuxPaths();

// The real Linux implementation of every interface, with `paths`.
Platform linuxPlatform(Paths paths = linuxPaths());

}  // namespace kolvex::platform
