#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Platform.hpp"
#include "service/Listener.hpp"
#include "service/SingleInstance.hpp"

namespace kolvex {

inline constexpr std::string_view kNotRootMessage =
    "KolvexBlocker must be started by systemd as the kolvex-blocker service.";
inline constexpr std::string_view kNoTeamIdentifierMessage =
    "KolvexBlocker has no signature section: build it with the project's signing step.";

// What start-up needs from its caller. The shipped entry point fills it with constants; the
// test host with temporary paths and fakes.
struct HostSettings {
  std::uint32_t effectiveUserId = 0;
  std::filesystem::path ownExecutable = "/proc/self/exe";
  // Called only once both checks have passed, so a refused start touches nothing.
  std::function<platform::Platform()> makePlatform;
  ListenerOptions listener;
  // Held for the life of the process so that only one service runs at a time.
  std::filesystem::path instanceLock{kInstanceLockPath};
};

// The Team ID of the executable's signature when it has a usable one: a signature section
// holding a dictionary whose "teamid" is a string passing the character test.
std::optional<std::string> usableTeamIdentifier(const std::filesystem::path& executable);

// Start-up: the root check, the service's own Team ID, the one BlockerService, the listener
// with the requirement built from that Team ID, then serving on the calling thread for the
// life of the process. Before the service exists it makes sure that no other copy runs: it
// takes the instance lock and, when it is to bind the socket path itself, refuses if something
// still answers there. Returns 1 after writing a refusal and a line feed to standard error.
int runServiceHost(const HostSettings& settings);

}  // namespace kolvex
