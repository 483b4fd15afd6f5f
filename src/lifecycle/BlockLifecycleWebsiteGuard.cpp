#include "lifecycle/BlockLifecyclePrivate.hpp"

namespace kolvex {
namespace {

// The block whose website half is guarded: in force (deadline ahead) and with websites.
const BlockState* guardedBlock(const std::optional<BlockState>& state, double now) {
  if (!state || state->commitment.until <= now || state->commitment.domains.empty()) {
    return nullptr;
  }
  return &*state;
}

}  // namespace

void BlockLifecycle::guardWebsites() {
  const double now = platform_.now();
  const BlockState* block = guardedBlock(state_, now);
  if (block == nullptr) {
    guard_.stop(platform_.fileWatch.get());
    return;
  }
  guard_.tick(guardContext(*block), platform_.fileWatch.get(), now);
}

void BlockLifecycle::watchedFileChanged(const std::filesystem::path& path) {
  expectOnQueue();
  const StatusUpdate update(*this);
  const double now = platform_.now();
  if (const BlockState* block = guardedBlock(state_, now)) {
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
