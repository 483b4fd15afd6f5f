#include "lifecycle/BlockLifecycle.hpp"

#include <utility>

namespace kolvex {

BlockLifecycle::BlockLifecycle(platform::Platform platform)
    : platform_(std::move(platform)),
      store_(*platform_.files, platform_.paths.stateDirectory),
      applicationRules_(*platform_.processes, *platform_.bundles, platform_.desktopEntries.get(),
                        platform_.digester.get()),
      nameFilter_(platform_.connections) {}

}  // namespace kolvex
