#pragma once

#include <cstdint>
#include <functional>
#include <span>

namespace kolvex::platform {

// What a judge answers for one connection. `wait`: the bytes so far say nothing yet. `pass`: they
// name nothing and the client waits for the server's answer before it says more (a proxy's
// greeting), so they go on, and the connection is judged again with its later bytes.
enum class QueueVerdict { wait, accept, refuse, pass };

// Decides one new TCP connection by the client's first bytes (held, not yet sent, from its first
// byte on). `toBlockedAddress`: the packet filter queued it as one to a block's address.
// `complete`: no more bytes will come before the decision is due; then `wait` and `pass` are not
// answers (they count as `refuse`).
using ConnectionJudge = std::function<QueueVerdict(std::span<const std::uint8_t> firstBytes,
                                                   bool toBlockedAddress, bool complete)>;

// The kernel's queue of new connections that the packet filter holds for a decision by name.
// A connection accepted here passes in the kernel from then on; a refused one is reset and its
// held bytes never leave the machine.
class ConnectionQueue {
 public:
  virtual ~ConnectionQueue() = default;
  // Any thread. Every connection queued from now on is decided by `judge`, on the queue's own
  // thread; with no judge every connection is accepted. Once it returns, the previous judge is
  // no longer running and is never called again.
  virtual void setJudge(ConnectionJudge judge) = 0;
};

}  // namespace kolvex::platform
