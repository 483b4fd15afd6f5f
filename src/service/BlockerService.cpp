#include "service/BlockerService.hpp"

#include <chrono>
#include <utility>

#include "lifecycle/BlockLifecycle.hpp"
#include "platform/SerialQueue.hpp"
#include "service/ExecCheckBatch.hpp"

namespace kolvex {

// `lifecycle` is touched only from work items and ticks of `queue`. The queue is declared last
// so that it is stopped and joined before the lifecycle goes away.
struct BlockerService::Impl {
  explicit Impl(platform::Platform platform)
      : execEvents(platform.execEvents), lifecycle(std::move(platform)) {}

  std::shared_ptr<platform::ExecEventSource> execEvents;
  BlockLifecycle lifecycle;
  ExecCheckBatch execChecks{{
      .post = [this](std::function<void()> work) { queue.post(std::move(work)); },
      .check = [this](int pid) { lifecycle.checkStartedProcess(pid); },
      .scan = [this] { lifecycle.enforceNow(); },
  }};
  platform::SerialQueue queue{"kolvex.blocker.state"};
};

BlockerService::BlockerService(platform::Platform platform)
    : impl_(std::make_unique<Impl>(std::move(platform))) {
  if (impl_->execEvents) impl_->execEvents->setSink(&impl_->execChecks);
  // Posted before the timer exists, so recovery runs before any tick and any request.
  impl_->queue.post([impl = impl_.get()] { impl->lifecycle.recoverBlock(); });
  impl_->queue.startTimer(std::chrono::seconds(1), std::chrono::seconds(1),
                          [impl = impl_.get()] { impl->lifecycle.maintenanceTick(); });
}

// The process never ends the service on purpose. Should it go away, the procedure in progress
// finishes and requests not yet started are dropped unanswered; nothing on the machine is undone.
BlockerService::~BlockerService() {
  // No report may reach the batch or the queue while they go.
  if (impl_->execEvents) impl_->execEvents->setSink(nullptr);
}

bool BlockerService::shouldAcceptConnection(std::uint32_t peerEffectiveUserId) const {
  return peerEffectiveUserId != 0;
}

void BlockerService::startBlock(RequestPayload payload, std::uint32_t caller, Reply reply) {
  impl_->queue.post(
      [impl = impl_.get(), payload = std::move(payload), caller, reply = std::move(reply)] {
        BlockReply answer = impl->lifecycle.startBlock(payload.bytes, payload.size, caller);
        reply(std::move(answer.data), std::move(answer.message));
      });
}

void BlockerService::blockStatus(std::uint32_t caller, Reply reply) {
  impl_->queue.post([impl = impl_.get(), caller, reply = std::move(reply)] {
    BlockReply answer = impl->lifecycle.blockStatus(caller);
    reply(std::move(answer.data), std::move(answer.message));
  });
}

}  // namespace kolvex
