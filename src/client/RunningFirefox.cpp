#include "client/RunningFirefox.hpp"

#include <array>
#include <filesystem>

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

bool firefoxRunningFor(platform::ProcessTable& processes, std::uint32_t uid) {
  const auto pids = processes.listProcessIds();
  if (!pids) return false;
  for (const int pid : *pids) {
    if (processes.effectiveUid(pid) != uid) continue;
    const auto path = processes.executablePath(pid);
    if (path && isFirefoxProgram(*path)) return true;
  }
  return false;
}

std::optional<std::string> firefoxRestartNotice(const FocusCommitment& block,
                                                bool firefoxWasRunning) {
  if (block.domains.empty() || !firefoxWasRunning) return std::nullopt;
  return "Firefox was already open: restart it to block these websites there too.";
}

}  // namespace kolvex::client
