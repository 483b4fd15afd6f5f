#include "lifecycle/BlockLifecyclePrivate.hpp"

namespace kolvex {
// The block whose website half is guarded: in force and with websites.
const BlockState* BlockLifecycle::guardedBlock() const {
  const BlockState* block = enforcedBlock();
  if (!block || block->commitment.domains.empty()) return nullptr;
  return block;
}

void BlockLifecycle::guardWebsites() {
  // Repairs are paced by the boot clock: a wall clock set back must not hold them off.
  const double now = platform_.bootClock();
  const BlockState* block = guardedBlock();
  if (block == nullptr) {
    guard_.stop(platform_.fileWatch.get());
    return;
  }
  guard_.tick(guardContext(*block), platform_.fileWatch.get(), now);
}

void BlockLifecycle::watchedFileChanged(const std::filesystem::path& path) {
  expectOnQueue();
  const StatusUpdate update(*this);
  const double now = platform_.bootClock();
  if (const BlockState* block = guardedBlock()) {
    guard_.changed(path, guardContext(*block), now);
  }
}

// `block` is the running block itself, so a repair that keeps a changed block sees it there.
GuardContext BlockLifecycle::guardContext(const BlockState& block) {
  return GuardContext{
      .platform = platform_,
      .block = block,
      .keep =
          [this](const BlockState& changed) {
            state_ = changed;
            return store_.saveState(changed);
          },
      .log =
          [this](platform::Severity severity, const std::string& message) {
            platform_.log->write(severity, message, blockFields());
          },
  };
}

}  // namespace kolvex
