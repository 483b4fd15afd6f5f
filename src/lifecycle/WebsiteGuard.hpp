#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/Error.hpp"
#include "lifecycle/BlockState.hpp"
#include "platform/Platform.hpp"

namespace kolvex {

// What a guarded kind works on: the platform and the running block, how to keep a changed
// block, and where its log lines go (with the block's journal fields).
struct GuardContext {
  const platform::Platform& platform;
  const BlockState& block;
  // Makes `changed` the running block and stores it; for a repair that changes the block.
  std::function<Result<void>(const BlockState& changed)> keep;
  std::function<void(platform::Severity, const std::string&)> log;
};

// One part of a block's website half that others can change behind the service's back.
struct GuardedKind {
  const char* name;  // for log lines and the status line
  // The files whose changes are reported for it; with none, it is looked at on every tick.
  std::vector<std::filesystem::path> (*watched)(const GuardContext&);
  Result<bool> (*intact)(const GuardContext&);
  Result<void> (*repair)(const GuardContext&);
};

// Every kind, in the order they are looked at (WebsiteGuardKinds.cpp).
std::vector<GuardedKind> guardedKinds();

// Keeps the website half of a running block in place: looks at each kind when its files are
// reported changed, or on every tick when it has none (or they cannot be watched), and puts a
// kind that is gone or changed back from the stored block. A kind is repaired at most once a
// second; a failed repair is tried again on the next tick, and a failure is logged once until
// it changes or the kind is whole again. Used only from the service queue.
class WebsiteGuard {
 public:
  explicit WebsiteGuard(std::vector<GuardedKind> kinds = guardedKinds());

  // A tick while `context.block` is in force: starts watching its files (a new block starts
  // with every kind to be looked at), then looks at what is due.
  void tick(const GuardContext& context, platform::FileWatch* watch, double now);
  // `path` was reported changed while `context.block` is in force.
  void changed(const std::filesystem::path& path, const GuardContext& context, double now);
  // No block in force: stops watching and forgets the counts.
  void stop(platform::FileWatch* watch);

  // The repairs made for the block so far, e.g. "put back: hosts section 2x"; empty with none.
  std::string summary() const;

 private:
  struct KindState {
    bool due = true;
    std::optional<double> lastRepair;
    std::optional<std::string> loggedFailure;
    unsigned repairs = 0;
  };

  void follow(const GuardContext& context, platform::FileWatch* watch);
  bool polled(std::size_t kind) const;
  bool paced(const KindState& state, double now) const;
  void inspect(std::size_t kind, const GuardContext& context, double now);
  void noteFailure(std::size_t kind, const GuardContext& context, const std::string& message);

  const std::vector<GuardedKind> kinds_;
  std::vector<KindState> states_;
  std::optional<std::string> blockId_;
  // Paths reported by the watch now, and the kinds that watch each of them.
  std::set<std::filesystem::path> watching_;
  std::vector<std::vector<std::filesystem::path>> watchedBy_;
  std::vector<bool> watchComplete_;
};

}  // namespace kolvex
