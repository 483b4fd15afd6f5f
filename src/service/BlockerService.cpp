#include "service/BlockerService.hpp"

#include <chrono>
#include <utility>

#include "lifecycle/BlockLifecycle.hpp"
#include "platform/SerialQueue.hpp"
#include "service/ExecCheckBatch.hpp"
#include "service/ExecGateIdentities.hpp"

namespace kolvex {

// `lifecycle` is touched only from work items and ticks of `queue`. The queue is declared last
// so that it is stopped and joined before the lifecycle goes away.
struct BlockerService::Impl {
  explicit Impl(platform::Platform platform)
      : execEvents(platform.execEvents), gatePlatform(platform), lifecycle(std::move(platform)) {}

  // On the queue, after every step that may start, change or end a block: the gate follows
  // the block's programs. A snapshot is handed over only when it differs from the last one.
  void followGate() {
    if (!gatePlatform.execGate) return;
    auto identities = execGateIdentities(lifecycle.state(), gatePlatform.now(), gatePlatform);
    if (sameIdentities(identities.get(), gateIdentities.get())) return;
    gateIdentities = identities;
    gatePlatform.execGate->enforce(std::move(identities));
  }

  std::shared_ptr<platform::ExecEventSource> execEvents;
  const platform::Platform gatePlatform;  // what the gate's identities are read through
  std::shared_ptr<const platform::ProgramIdentities> gateIdentities;  // the queue's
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
  impl_->queue.post([impl = impl_.get()] {
    impl->lifecycle.recoverBlock();
    impl->followGate();
  });
  impl_->queue.startTimer(std::chrono::seconds(1), std::chrono::seconds(1), [impl = impl_.get()] {
    impl->lifecycle.maintenanceTick();
    impl->followGate();
  });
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
        impl->followGate();
        reply(std::move(answer.data), std::move(answer.message));
      });
}

void BlockerService::blockStatus(std::uint32_t caller, Reply reply) {
  impl_->queue.post([impl = impl_.get(), caller, reply = std::move(reply)] {
    BlockReply answer = impl->lifecycle.blockStatus(caller);
    impl->followGate();
    reply(std::move(answer.data), std::move(answer.message));
  });
}

platform::ExecDenialState BlockerService::execDenialState() const {
  const auto& gate = impl_->gatePlatform.execGate;
  return gate ? gate->state() : platform::ExecDenialState::unavailable;
}

}  // namespace kolvex
