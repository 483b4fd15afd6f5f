// The real service start-up and transport against a temporary root, for integration tests:
//
//   KolvexBlockerTestHost --root DIR [--resolve-delay-ms N] [--activated]
//
// DIR holds the hosts file, the state directory, bin/ with the stand-ins for the system tools,
// pf.conf, the socket and the instance lock. Every website resolves to 192.0.2.10 after N
// milliseconds, so a test can hold the service queue for as long as it needs. With --activated the
// listening socket comes from the systemd protocol (LISTEN_FDS) instead of being bound at
// DIR/socket. The shipped KolvexBlocker takes none of this: its paths are constants.

#include <unistd.h>

#include <chrono>
#include <iostream>
#include <string>
#include <thread>

#include "platform/linux/LinuxFactories.hpp"
#include "platform/linux/LinuxPlatform.hpp"
#include "service/ServiceHost.hpp"

namespace {

using namespace kolvex;

class DelayedResolver final : public platform::Resolver {
 public:
  explicit DelayedResolver(std::chrono::milliseconds delay) : delay_(delay) {}
  std::vector<std::string> numericAddresses(const std::string&) const override {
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
    else
      return std::nullopt;
  }
  if (arguments.root.empty()) return std::nullopt;
  return arguments;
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
  });
  platform.resolver = std::make_shared<DelayedResolver>(arguments.resolveDelay);
  platform.log = std::make_shared<StandardErrorLog>();
  return platform;
}

}  // namespace

int main(int argc, char** argv) {
  const auto arguments = parse(argc, argv);
  if (!arguments) {
    std::cerr << "usage: KolvexBlockerTestHost --root DIR [--resolve-delay-ms N] [--activated]\n";
    return 2;
  }
  return runServiceHost({
      .effectiveUserId = ::geteuid(),
      .ownExecutable = "/proc/self/exe",
      .makePlatform = [&] { return testPlatform(*arguments); },
      .listener = {.socketPath = arguments->root / "socket",
                   .takeActivatedSocket = arguments->activated},
      .instanceLock = arguments->root / "lock",
  });
}
