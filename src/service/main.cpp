#include <unistd.h>

#include "platform/exec/linux/FanotifyExecGate.hpp"
#include "platform/linux/LinuxPlatform.hpp"
#include "service/ServiceHost.hpp"
#include "service/SystemdWatchdog.hpp"

namespace {

// Only here: the gate marks every local file system of the machine.
kolvex::platform::Platform shippedPlatform() {
  auto platform = kolvex::platform::linuxPlatform();
  kolvex::platform::FanotifyGateOptions gate;
  gate.targets = kolvex::platform::machineExecFileSystems;
  // The scan's digester, so that a copy of a blocked program is known at its exec as the scan
  // knows it; the gate keeps its own cache per file version.
  gate.digest = [digester = platform.digester](int fd) {
    return digester ? digester->digest(fd) : std::nullopt;
  };
  gate.log = platform.log;
  platform.execGate = kolvex::platform::makeFanotifyExecGate(std::move(gate));
  return platform;
}

}  // namespace

// Takes nothing from outside: the paths are the platform's constants and the Team ID comes
// from the executable's own signature.
int main() {
  // First, and apart from all other work: a long recovery at start must not look like a freeze.
  const auto watchdog = kolvex::SystemdWatchdog::start();
  return kolvex::runServiceHost({
      .effectiveUserId = ::geteuid(),
      .ownExecutable = "/proc/self/exe",
      .makePlatform = shippedPlatform,
      .listener = {},
      .checkpointOnStop = true,
  });
}
