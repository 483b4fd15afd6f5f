#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/WorkerLoop.hpp"
#include "platform/apps/BundleReader.hpp"
#include "platform/apps/DesktopEntryReader.hpp"
#include "platform/exec/ExecEvents.hpp"
#include "platform/exec/ExecGate.hpp"
#include "platform/process/ProcessTable.hpp"
#include "platform/system/ContentDigester.hpp"
#include "platform/system/FileSystem.hpp"
#include "platform/system/FileWatch.hpp"
#include "platform/system/NameServerQuery.hpp"
#include "platform/system/ProtectedFiles.hpp"
#include "platform/system/Resolver.hpp"
#include "platform/system/SystemLog.hpp"
#include "platform/system/ToolLauncher.hpp"

namespace kolvex::platform {

// Where one browser reads the managed policies that the service adds a file of its own to. The
// browser counts as installed when anything exists at one of `installedWhen`.
struct PolicyFolder {
  std::string browser;
  std::filesystem::path folder;
  std::vector<std::filesystem::path> installedWhen;
};

// Fixed locations. The shipped service takes the Linux constants; tests pass their own.
struct Paths {
  std::filesystem::path hostsFile;
  std::filesystem::path stateDirectory;
  std::string pfctl;
  std::string dscacheutil;
  std::string killall;
  std::string pfConf;  // the main rule set handed to "pfctl -f"
  // Browsers of the Chromium family: each folder gets a policy file of the service's own.
  std::vector<PolicyFolder> chromiumPolicies;
  // Firefox's one system-wide policy file, merged with the administrator's; nothing to leave
  // Firefox alone.
  std::filesystem::path firefoxPolicies;
  std::vector<std::filesystem::path> firefoxInstalledWhen;
  // The resolver configuration naming the name servers that a block's websites are asked of
  // again during the block, and the one of systemd-resolved's upstream servers.
  std::filesystem::path resolverConfiguration;
  std::filesystem::path resolvedUpstream;
};

// Everything the core asks of the OS, built once in main (or by a test) and passed to
// constructors. Every member is set, except `execEvents`, which is empty where program starts
// cannot be reported (the one-second scan alone then keeps applications closed),
// `execGate`, which only the shipped service (and a test host on its own tmpfs) sets, and
// `fileWatch`, empty where changes of files cannot be reported (the tick then looks at them),
// and the few whose comment says what their absence means; the interfaces outlive the objects
// that use them.
struct Platform {
  Paths paths;
  std::function<double()> now;                   // seconds since 2001-01-01T00:00:00 UTC
  std::function<std::int64_t()> bootIdentifier;  // fixed for one boot, 0 when unknown
  std::function<std::string()> newUuid;          // canonical upper-case text
  std::shared_ptr<FileSystem> files;
  std::shared_ptr<ToolLauncher> tools;
  std::shared_ptr<Resolver> resolver;
  std::shared_ptr<ProcessTable> processes;
  std::shared_ptr<BundleReader> bundles;
  // Nothing where desktop entries are not read: every one is then refused.
  std::shared_ptr<DesktopEntryReader> desktopEntries;
  std::shared_ptr<SystemLog> log;
  std::shared_ptr<ExecEventSource> execEvents;
  // Stops blocked programs at their exec. Its marks reach every exec of the machine, so it is
  // made in the shipped service's main; a test or a test host makes one only with a tmpfs of its
  // own mount namespace as its sole target.
  std::shared_ptr<ExecGate> execGate;
  // How messages to users name the machine ("this computer" on Linux).
  std::string thisMachine;
  // Digests of program contents; nothing where programs are known by their file alone.
  std::shared_ptr<ContentDigester> digester;
  // Browser policy files in system folders; nothing where no browser policy is written.
  std::shared_ptr<ProtectedFiles> protectedFiles;
  // Reports changes of the files a block keeps in place (the hosts file).
  std::shared_ptr<FileWatch> fileWatch;
  // Asks the name servers directly while a block runs; nothing where a block keeps the
  // addresses found at its start.
  std::shared_ptr<NameServerQuery> nameServers;
  // What the serial queue's timer and the drift watch's period are measured on: the steady
  // clock, or in tests a clock that they move.
  LoopClock* loopClock = &LoopClock::steady();
};

}  // namespace kolvex::platform
