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
      // A browser counts as installed by its program or by its policy folder, which an
      // administrator may have made for it.
      .chromiumPolicies =
          {
              {"Chromium",
               "/etc/chromium/policies/managed",
               {"/usr/bin/chromium", "/etc/chromium/policies"}},
              {"Chromium (Ubuntu)",
               "/etc/chromium-browser/policies/managed",
               {"/snap/chromium", "/usr/bin/chromium-browser", "/etc/chromium-browser/policies"}},
              {"Google Chrome",
               "/etc/opt/chrome/policies/managed",
               {"/opt/google/chrome/chrome", "/etc/opt/chrome/policies"}},
              {"Brave",
               "/etc/brave/policies/managed",
               {"/opt/brave.com/brave/brave", "/etc/brave/policies"}},
              {"Microsoft Edge",
               "/etc/opt/edge/policies/managed",
               {"/opt/microsoft/msedge/msedge", "/etc/opt/edge/policies"}},
              {"Vivaldi",
               "/etc/opt/vivaldi/policies/managed",
               {"/opt/vivaldi/vivaldi", "/etc/opt/vivaldi/policies"}},
          },
      .firefoxPolicies = "/etc/firefox/policies/policies.json",
      .firefoxInstalledWhen = {"/usr/lib/firefox-esr/firefox-esr", "/usr/lib/firefox/firefox",
                               "/snap/firefox", "/etc/firefox/policies"},
      .resolverConfiguration = "/etc/resolv.conf",
      .resolvedUpstream = "/run/systemd/resolve/resolv.conf",
  };
}

Platform linuxPlatform(Paths paths) {
  auto log = makeSystemLog();
  auto execEvents = makeLinuxExecEvents(log);
  auto fileWatch = makeLinuxFileWatch(log);
  auto nameServers = makeCaresNameServerQuery(
      {.configuration = paths.resolverConfiguration, .resolvedUpstream = paths.resolvedUpstream});
  return Platform{
      .paths = std::move(paths),
      .now = [] { return referenceSecondsNow(); },
      .bootClock = [] { return linuxBootClock(); },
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
      .protectedFiles = makeLinuxProtectedFiles(),
      .fileWatch = std::move(fileWatch),
      .nameServers = std::move(nameServers),
  };
}

}  // namespace kolvex::platform
