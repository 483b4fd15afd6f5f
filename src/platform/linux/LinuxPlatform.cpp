#include "platform/linux/LinuxPlatform.hpp"

#include "common/Time.hpp"
#include "platform/linux/LinuxFactories.hpp"

namespace kolvex::platform {

Paths linuxPaths() {
  return Paths{
      .hostsFile = "/etc/hosts",
      .stateDirectory = "/var/lib/KolvexTarnlock",
      .pfctl = "/usr/libexec/kolvex/pfctl",
      .dscacheutil = "/usr/libexec/kolvex/dscacheutil",
      .killall = "/usr/bin/killall",
      .pfConf = "/etc/pf.conf",
  };
}

Platform linuxPlatform(Paths paths) {
  return Platform{
      .paths = std::move(paths),
      .now = [] { return referenceSecondsNow(); },
      .bootIdentifier = [] { return linuxBootIdentifier(); },
      .newUuid = [] { return randomUuid(); },
      .files = makeLinuxFileSystem(),
      .tools = makeLinuxToolLauncher(),
      .resolver = makeLinuxResolver(),
      .processes = makeLinuxProcessTable(),
      .bundles = makeLinuxBundleReader(),
      .log = makeSyslog(),
      .thisMachine = "this computer",
  };
}

}  // namespace kolvex::platform
