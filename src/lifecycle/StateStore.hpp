#pragma once

#include <filesystem>
#include <optional>

#include "common/Contract.hpp"
#include "common/Error.hpp"
#include "common/SerialQueue.hpp"
#include "lifecycle/BlockState.hpp"
#include "platform/system/FileSystem.hpp"

namespace kolvex {

// Whether the attributes of the state directory entry itself (a link not followed) are those
// of a directory owned by root with permissions exactly 0700, no special bits.
bool isPrivateStateDirectory(const platform::FileAttributes& attributes);

// The persisted copy of the running block: "state.json" in a root-only directory. Not
// thread-safe: used only from the service queue, which runsOn() names and every method checks.
class StateStore {
 public:
  StateStore(platform::FileSystem& files, std::filesystem::path directory);

  // From now on every method must be called on `queue`. Tests that call the store directly
  // name none.
  void runsOn(const SerialQueue& queue) { queue_ = &queue; }

  // Creates the directory (0700) when nothing is at its path, checks it is private, then
  // replaces "state.json" atomically and durably with a file of mode 0600. A failed save that
  // had no "state.json" to replace leaves none behind.
  Result<void> saveState(const BlockState& state);
  // Nothing when there is no "state.json"; otherwise checks the directory, reads and decodes.
  Result<std::optional<BlockState>> loadState();
  // Removes "state.json" durably. Fails with the file-system error, also when the file is
  // already gone, unless this store removed it and only the directory sync after it failed:
  // then the removal is finished by syncing the directory again.
  Result<void> removeStateFile();

  std::filesystem::path stateFile() const { return directory_ / "state.json"; }

 private:
  void expectOnQueue() const {
    KOLVEX_EXPECT(queue_ == nullptr || queue_->isCurrent(), "the state store on the service queue");
  }

  const SerialQueue* queue_ = nullptr;
  platform::FileSystem& files_;
  std::filesystem::path directory_;
  // This store removed "state.json" and has not yet made that durable. A retry then needs only
  // the sync: the file is gone by its own hand, not someone else's.
  bool removalUnsynced_ = false;
};

}  // namespace kolvex
