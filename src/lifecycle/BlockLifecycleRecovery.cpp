#include <utility>

#include "enforcement/BrowserPolicies.hpp"
#include "enforcement/ToolRunner.hpp"
#include "lifecycle/BlockLifecyclePrivate.hpp"

namespace kolvex {

void BlockLifecycle::recoverBlock() {
  expectOnQueue();
  const StatusUpdate update(*this);
  auto loaded = store_.loadState();
  if (!loaded) {
    reportRecoveryFailure(loaded.error());
    return;
  }
  // Browser policies are recorded only after a block's first save and released before its
  // state file is removed; a record found without a block is released all the same.
  if (!*loaded) {
    (void)releaseBrowserPolicies(platform_);
    return;
  }
  state_ = std::move(**loaded);
  if (state_->commitment.until <= platform_.now()) {
    clearExpiredBlock();
    return;
  }
  // Whatever failed, the block stays in force until its deadline, and so do its applications.
  followExecEvents();
  if (auto reapplied = reapply(*state_); !reapplied) reportRecoveryFailure(reapplied.error());
}

// Applies the stored block again as the previous process left it. `state_` follows each step,
// so whatever fails, the block stays in memory and is still ended at its deadline.
Result<void> BlockLifecycle::reapply(BlockState copy) {
  // A reference from this boot is still held by the filter; one from an earlier boot names
  // nothing now and is never handed back.
  if (copy.token && copy.boot == currentBootIdentifier())
    (void)runTool(*platform_.tools, platform_.paths.pfctl, {"-X", *copy.token});
  copy.token.reset();
  copy.boot = currentBootIdentifier();
  state_ = copy;
  if (auto saved = store_.saveState(copy); !saved) return fail(saved.error());

  // The stored addresses: a restart must not wait for, or depend on, name resolution.
  return applyWebsitesAndSave(copy);
}

void BlockLifecycle::reportRecoveryFailure(const Error& error) {
  recoveryError_ = "Tarnlock needs attention: " + error.message;
  platform_.log->write(platform::Severity::error, "Kolvex blocker recovery: " + error.message,
                       blockFields());
}

}  // namespace kolvex
