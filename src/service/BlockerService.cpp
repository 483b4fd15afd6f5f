#include "service/BlockerService.hpp"

#include <chrono>
#include <utility>

#include "common/Contract.hpp"
#include "common/SerialQueue.hpp"
#include "lifecycle/BlockLifecycle.hpp"
#include "service/AddressDriftWatch.hpp"
#include "service/ExecCheckBatch.hpp"
#include "service/FileChangeBatch.hpp"

namespace kolvex {
namespace {

// How often a block's websites are asked of the name servers again: the answers of
// content-delivery networks often live about a minute.
constexpr std::chrono::seconds kAddressDriftPeriod{60};

}  // namespace

// `lifecycle` is touched only from work items and ticks of `queue`. The queue is declared last
// so that it is stopped and joined before the lifecycle goes away.
struct BlockerService::Impl {
  explicit Impl(platform::Platform platform)
      : loopClock(*platform.loopClock),
        execEvents(platform.execEvents),
        fileWatch(platform.fileWatch),
        gate(platform.execGate),
        now(platform.now),
        nameServers(platform.nameServers),
        lifecycle(std::move(platform)) {}

  // On the queue, after every step that may start, change or end a block or learn one of its
  // programs: the gate follows the block's programs. A snapshot is handed over only when it
  // differs from the last one, since each new one makes the gate look at every file again.
  void followGate() {
    KOLVEX_EXPECT(queue.isCurrent(), "the exec gate follows the block on the service queue");
    if (!gate) return;
    auto identities = enforcedIdentities();
    if (identities == gateIdentities) return;
    const bool same = identities && gateIdentities && *identities == *gateIdentities;
    gateIdentities = identities;
    if (!same) gate->enforce(std::move(identities));
  }

  // Nothing once the deadline has passed, even while a failed clean-up keeps the block: its
  // programs may run again from that moment, not from the clean-up's success.
  std::shared_ptr<const platform::ProgramIdentities> enforcedIdentities() const {
    const auto& state = lifecycle.state();
    if (!state || state->owner == 0 || state->commitment.until <= now()) return nullptr;
    return lifecycle.applicationRules().programIdentities();
  }

  // On the queue, after every step that may start or end a block: the name servers are asked
  // for the websites of the block in force, and of no other.
  void followDrift() {
    KOLVEX_EXPECT(queue.isCurrent(), "the drift watch follows the block on the service queue");
    if (!drift) return;
    const auto& state = lifecycle.state();
    if (!state || state->commitment.domains.empty() || state->commitment.until <= now()) {
      drift->follow(std::nullopt);
      return;
    }
    drift->follow(
        DriftTarget{state->commitment.id, state->commitment.domains, state->commitment.until});
  }

  std::unique_ptr<AddressDriftWatch> makeDriftWatch() {
    if (!nameServers) return nullptr;
    return std::make_unique<AddressDriftWatch>(AddressDriftWatch::Options{
        .query = nameServers,
        .now = now,
        .post = [this](std::function<void()> work) { queue.post(std::move(work)); },
        .merge =
            [this](const DriftTarget& target,
                   const std::vector<std::vector<std::string>>& answers) {
              lifecycle.addDriftedAddresses(target.blockId, answers);
            },
        .period = kAddressDriftPeriod,
        .clock = &loopClock,
    });
  }

  LoopClock& loopClock;
  std::shared_ptr<platform::ExecEventSource> execEvents;
  std::shared_ptr<platform::FileWatch> fileWatch;
  const std::shared_ptr<platform::ExecGate> gate;
  const std::function<double()> now;
  std::shared_ptr<const platform::ProgramIdentities> gateIdentities;  // the queue's
  const std::shared_ptr<platform::NameServerQuery> nameServers;
  BlockLifecycle lifecycle;
  // Stopped before the queue goes, since it posts there; nothing where no name server is asked.
  std::unique_ptr<AddressDriftWatch> drift = makeDriftWatch();
  ExecCheckBatch execChecks{{
      .post = [this](std::function<void()> work) { queue.post(std::move(work)); },
      .check =
          [this](int pid) {
            lifecycle.checkStartedProcess(pid);
            followGate();
          },
      .scan =
          [this] {
            lifecycle.enforceNow();
            followGate();
          },
  }};
  // The watch's thread only posts: the lifecycle runs on the queue alone.
  FileChangeBatch fileChanges{{
      .post = [this](std::function<void()> work) { queue.post(std::move(work)); },
      .changed = [this](const std::filesystem::path& path) { lifecycle.watchedFileChanged(path); },
  }};
  SerialQueue queue{"kolvex.blocker.state", loopClock};
};

BlockerService::BlockerService(platform::Platform platform)
    : impl_(std::make_unique<Impl>(std::move(platform))) {
  impl_->lifecycle.runsOn(impl_->queue);
  if (impl_->execEvents) impl_->execEvents->setSink(&impl_->execChecks);
  if (impl_->fileWatch) impl_->fileWatch->setSink(&impl_->fileChanges);
  // Posted before the timer exists, so recovery runs before any tick and any request.
  impl_->queue.post([impl = impl_.get()] {
    impl->lifecycle.recoverBlock();
    impl->followGate();
    impl->followDrift();
  });
  impl_->queue.startTimer(std::chrono::seconds(1), std::chrono::seconds(1), [impl = impl_.get()] {
    impl->lifecycle.maintenanceTick();
    impl->followGate();
    impl->followDrift();
  });
}

// The process never ends the service on purpose. Should it go away, the procedure in progress
// finishes and requests not yet started are dropped unanswered; nothing on the machine is undone.
BlockerService::~BlockerService() {
  // No report may reach the batch or the queue while they go.
  if (impl_->execEvents) impl_->execEvents->setSink(nullptr);
  if (impl_->fileWatch) impl_->fileWatch->setSink(nullptr);
  if (impl_->drift) impl_->drift->stop();
}

bool BlockerService::shouldAcceptConnection(std::uint32_t peerEffectiveUserId) const {
  return peerEffectiveUserId != 0;
}

void BlockerService::startBlock(RequestPayload payload, std::uint32_t caller, Reply reply) {
  impl_->queue.post(
      [impl = impl_.get(), payload = std::move(payload), caller, reply = std::move(reply)] {
        BlockReply answer = impl->lifecycle.startBlock(payload.bytes, payload.size, caller);
        impl->followGate();
        impl->followDrift();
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
  const auto& gate = impl_->gate;
  return gate ? gate->state() : platform::ExecDenialState::unavailable;
}

}  // namespace kolvex
