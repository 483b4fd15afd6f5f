#include "service/ServiceHost.hpp"

#include <systemd/sd-daemon.h>

#include <cstdio>
#include <iostream>
#include <memory>

#include "platform/linux/CodeSignature.hpp"
#include "service/TeamIdentifier.hpp"

namespace kolvex {
namespace {

int refuse(std::string_view message) {
  std::fwrite(message.data(), 1, message.size(), stderr);
  std::fputc('\n', stderr);
  return 1;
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

  // The service exists before the listener, so its first recovery pass is queued ahead of
  // every client request.
  auto service = std::make_unique<BlockerService>(settings.makePlatform());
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
