#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "common/Error.hpp"
#include "protocol/ServiceSocket.hpp"
#include "service/BlockerService.hpp"
#include "service/PeerRequirement.hpp"

namespace kolvex {

struct ListenerOptions {
  std::filesystem::path socketPath{kServiceSocketPath};
  // Take the listening socket that systemd passes (socket activation) when there is one.
  bool takeActivatedSocket = true;
  // Whose subordinate user IDs are whose: a peer of such an ID counts as that user.
  std::filesystem::path subordinateIds = "/etc/subuid";
};

// The transport: one I/O thread accepts connections, admits a peer only when its executable
// meets the requirement and the service accepts its user, reads request frames, answers the
// version at once and hands start and status to the service, whose replies come back to the
// I/O thread to be written. Connections share the one service and are forgotten when they
// close; a request already handed over runs to its end either way.
class Listener {
 public:
  // Without a requirement every peer is refused. `service` outlives the listener.
  Listener(BlockerService& service, std::optional<PeerRequirement> requirement,
           ListenerOptions options);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Takes the activated socket, or binds the path (mode 0666) after removing a stale socket
  // there, and starts accepting.
  Result<void> open();

  // Runs the I/O loop on the calling thread, which becomes the I/O thread. Does not return
  // while the process serves, with or without an open socket.
  void run();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kolvex
