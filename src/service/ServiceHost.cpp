#include "service/ServiceHost.hpp"

#include <sys/socket.h>
#include <systemd/sd-daemon.h>

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <memory>

#include "platform/apps/linux/CodeSignature.hpp"
#include "service/ProcessLimits.hpp"
#include "service/StopSignal.hpp"
#include "service/TeamIdentifier.hpp"

namespace kolvex {
namespace {

int refuse(std::string_view message) {
  std::fwrite(message.data(), 1, message.size(), stderr);
  std::fputc('\n', stderr);
  return 1;
}

// Whether systemd passed a listening stream socket, which the listener takes instead of
// binding the path. Other passed descriptors (a netlink socket) do not count.
bool socketsPassed(const ListenerOptions& options) {
  if (!options.takeActivatedSocket) return false;
  const int count = sd_listen_fds(0);
  for (int fd = SD_LISTEN_FDS_START; fd < SD_LISTEN_FDS_START + count; ++fd) {
    if (sd_is_socket_unix(fd, SOCK_STREAM, 1, nullptr, 0) > 0) return true;
  }
  return false;
}

// Refuses unless this process is the only service: the lock keeps out another copy, and a
// socket that still answers belongs to a copy (or the socket unit) that must keep it.
std::optional<std::string> onlyInstanceProblem(const HostSettings& settings,
                                               std::optional<InstanceLock>& lock) {
  auto acquired = InstanceLock::acquire(settings.instanceLock);
  if (!acquired) {
    if (acquired.error().code == EWOULDBLOCK) return std::string(kAlreadyRunningMessage);
    return "KolvexBlocker can't make sure it runs only once: " + acquired.error().message;
  }
  lock.emplace(std::move(*acquired));
  const auto& path = settings.listener.socketPath;
  if (!socketsPassed(settings.listener) && socketAnswers(path)) {
    return "KolvexBlocker is already serving clients at " + path.string() +
           "; this copy exits without touching anything.";
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> usableTeamIdentifier(const std::filesystem::path& executable) {
  auto signature = platform::readCodeSignature(executable);
  if (!signature || !signature->teamIdentifier) return std::nullopt;
  if (!isAcceptableTeamIdentifier(*signature->teamIdentifier)) return std::nullopt;
  return signature->teamIdentifier;
}

int runServiceHost(const HostSettings& settings) {
  if (settings.effectiveUserId != 0) return refuse(kNotRootMessage);
  const auto team = usableTeamIdentifier(settings.ownExecutable);
  if (!team) return refuse(kNoTeamIdentifierMessage);
  std::optional<InstanceLock> lock;
  if (const auto problem = onlyInstanceProblem(settings, lock)) return refuse(*problem);
  raiseOpenFileLimit();
  std::optional<StopSignal> stop;
  if (settings.checkpointOnStop) stop.emplace();

  // The service exists before the listener, so its first recovery pass is queued ahead of
  // every client request.
  auto service = std::make_unique<BlockerService>(settings.makePlatform());
  if (stop) stop->watch(*service);
  Listener listener(*service, parsePeerRequirement(peerRequirementText(*team)), settings.listener);
  if (auto opened = listener.open(); !opened) {
    // Not fatal: the maintenance timer must go on ending blocks even when no client can
    // reach the service.
    std::cerr << "KolvexBlocker can't listen for clients: " << opened.error().message << '\n';
  }
  // Tells systemd (Type=notify) that start-up is done; nothing happens outside systemd.
  sd_notify(0, "READY=1");
  listener.run();
  // A procedure still running hands its reply to the listener's executor, so the service
  // (which finishes that work when it goes) must go before the listener does.
  service.reset();
  return 0;
}

}  // namespace kolvex
