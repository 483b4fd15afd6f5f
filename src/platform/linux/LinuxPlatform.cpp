#include "platform/linux/LinuxPlatform.hpp"

#include "common/Time.hpp"
#include "platform/apps/linux/LinuxDesktopEntryReader.hpp"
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
      .resolverConfiguration = "/etc/resolv.conf",
      .resolvedUpstream = "/run/systemd/resolve/resolv.conf",
  };
}

Platform linuxPlatform(Paths paths) {
  auto log = makeSystemLog();
  auto execEvents = makeLinuxExecEvents(log);
  auto nameServers = makeCaresNameServerQuery(
      {.configuration = paths.resolverConfiguration, .resolvedUpstream = paths.resolvedUpstream});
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
      .desktopEntries = makeLinuxDesktopEntryReader(),
      .log = std::move(log),
      .execEvents = std::move(execEvents),
      .execGate = nullptr,  // the shipped service's main adds it
      .thisMachine = "this computer",
      .digester = makeLinuxContentDigester(),
      .nameServers = std::move(nameServers),
  };
}

}  // namespace kolvex::platform
