#include "client/RunningFirefox.hpp"

#include <array>
#include <filesystem>

#include <sys/stat.h>
#include <time.h>

namespace kolvex::client {

bool isFirefoxProgram(std::string_view executablePath) {
  constexpr std::string_view kDeleted = " (deleted)";
  if (executablePath.ends_with(kDeleted)) executablePath.remove_suffix(kDeleted.size());
  const auto name = std::filesystem::path(executablePath).filename().string();
  constexpr std::array<std::string_view, 3> kPrograms = {"firefox", "firefox-esr", "firefox-bin"};
  for (const auto program : kPrograms)
    if (name == program) return true;
  return false;
}

namespace {

// Every process of `uid` whose program is a Firefox, until `visit` says enough.
template <class Visit>
bool anyFirefoxOf(platform::ProcessTable& processes, std::uint32_t uid, Visit visit) {
  const auto pids = processes.listProcessIds();
  if (!pids) return false;
  for (const int pid : *pids) {
    if (processes.effectiveUid(pid) != uid) continue;
    const auto path = processes.executablePath(pid);
    if (path && isFirefoxProgram(*path) && visit(pid)) return true;
  }
  return false;
}

double secondsOf(const timespec& time) {
  return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) / 1e9;
}

}  // namespace

bool firefoxStartedBefore(platform::ProcessTable& processes, std::uint32_t uid,
                          double secondsSinceBoot) {
  return anyFirefoxOf(processes, uid, [&](int pid) {
    const auto info = processes.info(pid);
    return info && static_cast<double>(info->startSeconds) +
                           static_cast<double>(info->startMicroseconds) / 1e6 <
                       secondsSinceBoot;
  });
}

std::optional<double> writtenSinceBoot(const std::filesystem::path& policyFile) {
  struct stat status {};
  if (::stat(policyFile.c_str(), &status) != 0) return std::nullopt;
  timespec wall{}, boot{};
  if (::clock_gettime(CLOCK_REALTIME, &wall) != 0 || ::clock_gettime(CLOCK_BOOTTIME, &boot) != 0)
    return std::nullopt;
  // Process start times count from boot; the file's time is on the wall clock.
  return secondsOf(status.st_mtim) - (secondsOf(wall) - secondsOf(boot));
}

bool firefoxMissesPolicies(platform::ProcessTable& processes, std::uint32_t uid,
                           const std::filesystem::path& policyFile) {
  const auto written = writtenSinceBoot(policyFile);
  return written && firefoxStartedBefore(processes, uid, *written);
}

std::optional<std::string> firefoxRestartNotice(const FocusCommitment& block,
                                                bool firefoxMissesPolicies) {
  if (block.domains.empty() || !firefoxMissesPolicies) return std::nullopt;
  return "Firefox was already open: restart it to block these websites there too.";
}

}  // namespace kolvex::client
