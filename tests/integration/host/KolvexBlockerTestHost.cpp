// The real service start-up and transport against a temporary root, for integration tests:
//
//   KolvexBlockerTestHost --root DIR [--resolve-delay-ms N] [--activated]
//                         [--gate-tmpfs MOUNTPOINT SOURCE OUTER_MOUNT_NAMESPACE]
//
// DIR holds the hosts file, the state directory, bin/ with the stand-ins for the system tools,
// pf.conf, the socket, the instance lock and, when a test writes one, the subuid file that says
// whose subordinate user IDs are whose. Every website resolves to 192.0.2.10 after N
// milliseconds, so a test can hold the service queue for as long as it needs. With --activated the
// listening socket comes from the systemd protocol (LISTEN_FDS) instead of being bound at
// DIR/socket. With --gate-tmpfs blocked programs are denied at their exec on that one tmpfs,
// which the end-to-end sandbox mounted under the name SOURCE in a mount namespace of its own (not
// OUTER_MOUNT_NAMESPACE, the link text of /proc/self/ns/mnt where the sandbox was made); the host
// refuses to start when the mount is anything else, and the gate marks nothing else. The shipped
// KolvexBlocker takes none of this: its paths are constants.

#include <unistd.h>

#include <chrono>
#include <iostream>
#include <string>
#include <thread>

#include "platform/exec/linux/FanotifyExecGate.hpp"
#include "platform/linux/LinuxFactories.hpp"
#include "platform/linux/LinuxPlatform.hpp"
#include "service/ServiceHost.hpp"
#include "support/SandboxGateTarget.hpp"

namespace {

using namespace kolvex;

class DelayedResolver final : public platform::Resolver {
 public:
  explicit DelayedResolver(std::chrono::milliseconds delay) : delay_(delay) {}
  std::vector<std::string> numericAddresses(const std::string&) const override {
    // Real time: a slow resolution that holds the real service's queue, as a slow name server
    // would.
    std::this_thread::sleep_for(delay_);
    return {"192.0.2.10"};
  }

 private:
  std::chrono::milliseconds delay_;
};

class StandardErrorLog final : public platform::SystemLog {
 public:
  using SystemLog::write;
  void write(platform::Severity severity, const std::string& message,
             const std::vector<platform::LogField>& fields) override {
    std::cerr << "log <" << static_cast<int>(severity) << ">: " << message;
    for (const auto& field : fields) std::cerr << ' ' << field.name << '=' << field.value;
    std::cerr << std::endl;
  }
  void status(const std::string& line) override { std::cerr << "status: " << line << std::endl; }
};

struct Arguments {
  std::filesystem::path root;
  std::chrono::milliseconds resolveDelay{0};
  bool activated = false;
  std::optional<test::SandboxTmpfs> gated;
  std::string outerNamespace;
};

std::optional<Arguments> parse(int argc, char** argv) {
  Arguments arguments;
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    if (name == "--root" && i + 1 < argc)
      arguments.root = argv[++i];
    else if (name == "--resolve-delay-ms" && i + 1 < argc)
      arguments.resolveDelay = std::chrono::milliseconds(std::stoi(argv[++i]));
    else if (name == "--activated")
      arguments.activated = true;
    else if (name == "--gate-tmpfs" && i + 3 < argc) {
      arguments.gated = test::SandboxTmpfs{.mountPoint = argv[i + 1], .source = argv[i + 2]};
      arguments.outerNamespace = argv[i + 3];
      i += 3;
    } else
      return std::nullopt;
  }
  if (arguments.root.empty()) return std::nullopt;
  return arguments;
}

// A gate whose targets are checked again every time it asks for them, just before it marks: a
// mount that stopped passing is left out, and the gate then marks nothing.
std::shared_ptr<platform::ExecGate> sandboxGate(const Arguments& arguments,
                                                const platform::Platform& platform) {
  platform::FanotifyGateOptions gate;
  gate.targets = [tmpfs = *arguments.gated, outer = arguments.outerNamespace, log = platform.log] {
    auto target = test::sandboxTmpfs(tmpfs, outer);
    if (target) return std::vector{*target};
    log->write(platform::Severity::warning, "exec gate marks nothing: " + target.error());
    return std::vector<platform::fanotify::MarkTarget>{};
  };
  gate.digest = [digester = platform.digester](int fd) {
    return digester ? digester->digest(fd) : std::nullopt;
  };
  gate.log = platform.log;
  return platform::makeFanotifyExecGate(std::move(gate));
}

platform::Platform testPlatform(const Arguments& arguments) {
  const auto& root = arguments.root;
  auto platform = platform::linuxPlatform(platform::Paths{
      .hostsFile = root / "hosts",
      .stateDirectory = root / "state",
      .pfctl = (root / "bin" / "pfctl").string(),
      .dscacheutil = (root / "bin" / "dscacheutil").string(),
      .killall = (root / "bin" / "killall").string(),
      .pfConf = (root / "pf.conf").string(),
      .chromiumPolicies = {},
      .firefoxPolicies = {},
      .firefoxInstalledWhen = {},
      .firefoxEsrPreferences = {},
      // Files of its own: without them the block asks no name server.
      .resolverConfiguration = root / "resolv.conf",
      .resolvedUpstream = root / "resolved-upstream.conf",
  });
  platform.resolver = std::make_shared<DelayedResolver>(arguments.resolveDelay);
  platform.log = std::make_shared<StandardErrorLog>();
  if (arguments.gated) platform.execGate = sandboxGate(arguments, platform);
  return platform;
}

}  // namespace

int main(int argc, char** argv) {
  const auto arguments = parse(argc, argv);
  if (!arguments) {
    std::cerr << "usage: KolvexBlockerTestHost --root DIR [--resolve-delay-ms N] [--activated]\n"
                 "       [--gate-tmpfs MOUNTPOINT SOURCE OUTER_MOUNT_NAMESPACE]\n";
    return 2;
  }
  if (arguments->gated) {
    if (auto target = test::sandboxTmpfs(*arguments->gated, arguments->outerNamespace); !target) {
      std::cerr << "refusing to gate execs: " << target.error() << "\n";
      return 2;
    }
  }
  return runServiceHost({
      .effectiveUserId = ::geteuid(),
      .ownExecutable = "/proc/self/exe",
      .makePlatform = [&] { return testPlatform(*arguments); },
      .listener = {.socketPath = arguments->root / "socket",
                   .takeActivatedSocket = arguments->activated,
                   .subordinateIds = arguments->root / "subuid"},
      .instanceLock = arguments->root / "lock",
  });
}
