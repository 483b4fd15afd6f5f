#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/Error.hpp"
#include "lifecycle/RealTime.hpp"
#include "lifecycle/StateStore.hpp"
#include "lifecycle/StoredPlan.hpp"
#include "platform/system/SystemLog.hpp"

namespace kolvex {

// Every user's plans, kept in "plans.json" beside "state.json", and the day that a loosening
// change waits. A change is kept in memory only once it is on disk. Not thread-safe: used
// from the service queue alone.
class PlanBook {
 public:
  static constexpr const char* kFileName = "plans.json";

  PlanBook(StateStore& store, platform::SystemLog& log, RealClocks clocks);

  // Once, at service start. A file that does not read is moved aside under a new name and
  // logged, and the service goes on without plans; an unsafe directory is logged and left.
  void load();

  const std::vector<StoredPlan>& plans() const { return plans_; }
  std::vector<StoredPlan> plansOf(std::uint32_t owner) const;

  // Adds `plan` for `owner`, or changes the owner's plan with its identifier: at once when it
  // is new or keeps everything (`loosens`), otherwise after a day of real time. Saving the
  // plan in force while a change waits takes that change back. `plan` has passed its checks.
  Result<StoredPlan> save(std::uint32_t owner, const FocusPlan& plan);
  // Asks for the removal of the owner's plan `id`, which waits a day like any loosening.
  Result<StoredPlan> remove(std::uint32_t owner, const std::string& id);

  // On every tick: changes whose day has passed take effect, and the real time waited so far
  // is written down at least once a minute, so that a reboot loses little of it.
  void keepTime();

  // The wall-clock moment a pending change is expected to take effect, for people.
  double effectiveAt(const PendingPlanChange& pending) const;

 private:
  StoredPlan* find(std::uint32_t owner, const std::string& id);
  Result<void> write(const std::vector<StoredPlan>& plans);

  StateStore& store_;
  platform::SystemLog& log_;
  RealClocks clocks_;
  std::vector<StoredPlan> plans_;
  // The real time of the last checkpoint, on the clock since the boot.
  double lastCheckpoint_ = -1e300;
  bool saveFailureLogged_ = false;
};

}  // namespace kolvex
