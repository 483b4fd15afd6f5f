#pragma once

#include <memory>
#include <optional>

#include "lifecycle/BlockState.hpp"
#include "platform/Platform.hpp"
#include "platform/ProgramIdentity.hpp"

namespace kolvex {

// The programs the exec gate denies while `state`'s block is in force at `now`: nothing when
// no block, an expired one or one without applications or owner runs. The one place the
// service learns them, called on the service queue. Known here by their files only: a bundle's
// executable and a desktop application's own program, as they are on disk now.
std::shared_ptr<const platform::ProgramIdentities> execGateIdentities(
    const std::optional<BlockState>& state, double now, const platform::Platform& platform);

bool sameIdentities(const platform::ProgramIdentities* a, const platform::ProgramIdentities* b);

}  // namespace kolvex
