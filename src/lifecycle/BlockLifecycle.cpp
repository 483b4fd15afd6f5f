#include "lifecycle/BlockLifecycle.hpp"

#include <utility>

namespace kolvex {

BlockLifecycle::BlockLifecycle(platform::Platform platform)
    : platform_(std::move(platform)),
      store_(*platform_.files, platform_.paths.stateDirectory),
      plans_(store_, *platform_.log, RealClocks::of(platform_)),
      applicationRules_(*platform_.processes, *platform_.bundles, platform_.desktopEntries.get(),
                        platform_.digester.get()) {}

}  // namespace kolvex
