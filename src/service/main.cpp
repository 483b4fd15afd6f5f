#include <unistd.h>

#include "platform/linux/LinuxPlatform.hpp"
#include "service/ServiceHost.hpp"

// Takes nothing from outside: the paths are the platform's constants and the Team ID comes
// from the executable's own signature.
int main() {
  return kolvex::runServiceHost({
      .effectiveUserId = ::geteuid(),
      .ownExecutable = "/proc/self/exe",
      .makePlatform = [] { return kolvex::platform::linuxPlatform(); },
      .listener = {},
  });
}
