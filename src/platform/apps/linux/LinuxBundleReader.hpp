#pragma once

#include <memory>

#include "platform/apps/BundleReader.hpp"

namespace kolvex::platform {

std::shared_ptr<BundleReader> makeLinuxBundleReader();

}  // namespace kolvex::platform
