#include "lifecycle/StateStore.hpp"

#include <cerrno>
#include <utility>

namespace kolvex {
namespace {

constexpr std::uint32_t kDirectoryMode = 0700;
constexpr std::uint32_t kFileMode = 0600;

bool isMissing(const Error& error) {
  return error.domain == "POSIX" && error.code == ENOENT;
}

}  // namespace

bool isPrivateStateDirectory(const platform::FileAttributes& attributes) {
  return attributes.type == platform::FileType::directory && attributes.owner == 0 &&
         attributes.mode == kDirectoryMode;
}

StateStore::StateStore(platform::FileSystem& files, std::filesystem::path directory)
    : files_(files), directory_(std::move(directory)) {}

Result<void> StateStore::saveState(const BlockState& state) {
  expectOnQueue();
  if (!files_.exists(directory_)) {
    auto created = files_.createDirectory(directory_, kDirectoryMode);
    if (!created) return fail(created.error());
  }
  auto attributes = files_.attributes(directory_);
  if (!attributes) return fail(attributes.error());
  if (!isPrivateStateDirectory(*attributes))
    return fail(blockerError(
        "The blocker's state directory must be owned by root with private permissions."));
  auto bytes = encodeBlockState(state);
  if (!bytes) return fail(bytes.error());
  const bool replacing = files_.exists(stateFile());
  auto written = files_.replaceAtomically(stateFile(), *bytes, kFileMode);
  // A record is on disk again: a later removal must find and remove it.
  removalUnsynced_ = false;
  if (!written) {
    // The content may be in place although the save failed (the directory sync failed). A first
    // record left behind would make the next service start apply a block that its client was
    // told did not start.
    if (!replacing) (void)removeStateFile();
    return fail(written.error());
  }
  return {};
}

Result<std::optional<BlockState>> StateStore::loadState() {
  expectOnQueue();
  // A missing file is "no block" even in a directory that fails the check below.
  if (!files_.exists(stateFile())) return std::optional<BlockState>();
  auto attributes = files_.attributes(directory_);
  if (!attributes) return fail(attributes.error());
  if (!isPrivateStateDirectory(*attributes))
    return fail(blockerError("The blocker's state directory has unsafe permissions."));
  auto bytes = files_.readFile(stateFile());
  if (!bytes) return fail(bytes.error());
  auto state = decodeBlockState(*bytes);
  if (!state) return fail(state.error());
  return std::optional<BlockState>(std::move(*state));
}

Result<void> StateStore::removeStateFile() {
  expectOnQueue();
  if (auto removed = files_.remove(stateFile());
      !removed && !(removalUnsynced_ && isMissing(removed.error())))
    return removed;
  removalUnsynced_ = true;
  // Without this, a power cut could bring the record back after the block it describes was
  // cleared.
  if (auto synced = files_.syncDirectory(directory_); !synced) return synced;
  removalUnsynced_ = false;
  return {};
}

}  // namespace kolvex
