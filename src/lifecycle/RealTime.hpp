#pragma once

#include <cstdint>
#include <functional>

#include <nlohmann/json_fwd.hpp>

#include "common/Error.hpp"
#include "platform/Platform.hpp"

namespace kolvex {

// The clocks that real time is read from: the wall clock, the clock since the boot that no one
// can set, and the boot it belongs to.
struct RealClocks {
  std::function<double()> now;
  std::function<double()> bootClock;  // empty: the wall clock stands in
  std::function<std::int64_t()> bootIdentifier;

  static RealClocks of(const platform::Platform& platform) {
    return {platform.now, platform.bootClock, platform.bootIdentifier};
  }
};

// Real time since a moment, kept so that moving the wall clock neither hurries nor delays it;
// counted as a block's length is (BlockClock.hpp). Within one boot it is counted on the boot
// clock. Across a reboot that clock starts again, so the time is the larger of what was counted
// up to the last checkpoint and what the wall clock says since `since`.
struct RealTimeMark {
  double since = 0;       // the wall clock at the moment, for people
  double counted = 0;     // real seconds counted up to the checkpoint
  std::int64_t boot = 0;  // the boot of the checkpoint
  double atBoot = 0;      // the clock since the boot at the checkpoint

  bool operator==(const RealTimeMark&) const = default;
};

RealTimeMark markNow(const RealClocks& clocks);
// Real seconds from the mark's moment to now.
double realElapsed(const RealTimeMark& mark, const RealClocks& clocks);
// Records what has passed so far in the present boot; true when the mark changed.
bool checkpoint(RealTimeMark& mark, const RealClocks& clocks);

nlohmann::json realTimeMarkToJson(const RealTimeMark& mark);
Result<RealTimeMark> realTimeMarkFromJson(const nlohmann::json& json);

}  // namespace kolvex
