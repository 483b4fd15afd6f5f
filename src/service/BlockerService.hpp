#pragma once

// Contract between the transport and the service core. The implementation owns the serial
// queue, the maintenance timer and the queue-side procedures; the transport codes against these
// declarations only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/Platform.hpp"
#include "protocol/RequestPayload.hpp"

namespace kolvex {

// The two-value reply: data (a commitment's JSON) and a user-facing message, each optional and
// never empty when present. Called exactly once, on the service queue.
using Reply =
    std::function<void(std::optional<std::string> data, std::optional<std::string> message)>;

class BlockerService {
 public:
  static constexpr std::int64_t kVersion = 2;

  // Creates the queue "kolvex.blocker.state", queues recovery as its first work item and starts
  // the one-second maintenance timer.
  explicit BlockerService(platform::Platform platform);
  ~BlockerService();
  BlockerService(const BlockerService&) = delete;
  BlockerService& operator=(const BlockerService&) = delete;

  // Admission on top of the peer requirement: a root peer is refused. Any thread.
  bool shouldAcceptConnection(std::uint32_t peerEffectiveUserId) const;

  // Queue the start or status procedure for `caller`; `reply` runs later on the queue. Any thread.
  void startBlock(RequestPayload payload, std::uint32_t caller, Reply reply);
  void blockStatus(std::uint32_t caller, Reply reply);

  // Answered at once on the calling thread.
  std::int64_t blockerVersion() const { return kVersion; }
  // Whether blocked programs are stopped at their exec right now. Any thread.
  platform::ExecDenialState execDenialState() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kolvex
