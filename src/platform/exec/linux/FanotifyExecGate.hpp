#pragma once

#include <memory>
#include <vector>

#include "platform/exec/ExecGate.hpp"
#include "platform/exec/linux/FanotifyGateOptions.hpp"
#include "platform/exec/linux/FanotifyMounts.hpp"

namespace kolvex::platform {

// Denies execs with fanotify permission events (FAN_OPEN_EXEC_PERM) on the file systems of
// `targets`, while enforce() has identities. Three threads while in force: one answers every
// event and does nothing else, one watches that answers come in time, one follows new mounts.
// Probes once, at creation, whether this process may gate execs at all (CAP_SYS_ADMIN in the
// initial user namespace); when not, logs one line and stays unavailable.
std::shared_ptr<ExecGate> makeFanotifyExecGate(FanotifyGateOptions options);

// The shipped service's targets: every local file system that programs can run from, as the
// service's own mount table shows them.
std::vector<fanotify::MarkTarget> machineExecFileSystems();

}  // namespace kolvex::platform
