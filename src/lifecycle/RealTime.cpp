#include "lifecycle/RealTime.hpp"

#include <nlohmann/json.hpp>

#include "commitment/FocusCommitment.hpp"
#include "commitment/JsonMembers.hpp"
#include "lifecycle/BlockClock.hpp"

namespace kolvex {
namespace {

using nlohmann::json;

double sinceBoot(const RealClocks& clocks) {
  return clocks.bootClock ? clocks.bootClock() : clocks.now();
}

ClockReading reading(const RealClocks& clocks) {
  return ClockReading{clocks.now(), sinceBoot(clocks), clocks.bootIdentifier()};
}

// The same count as a block's length: one rule for every wait of the service.
BlockTiming asTiming(const RealTimeMark& mark) {
  return BlockTiming{.started = mark.since,
                     .length = 0,
                     .elapsed = mark.counted,
                     .elapsedAt = mark.atBoot,
                     .elapsedBoot = mark.boot};
}

Result<double> numberMember(const json& object, const char* key) {
  auto value = member(object, key);
  if (!value) return fail(value.error());
  if (!(*value)->is_number())
    return fail(jsonError(std::string("member \"") + key + "\" is not a number"));
  return (*value)->get<double>();
}

}  // namespace

RealTimeMark markNow(const RealClocks& clocks) {
  return RealTimeMark{clocks.now(), 0, clocks.bootIdentifier(), sinceBoot(clocks)};
}

double realElapsed(const RealTimeMark& mark, const RealClocks& clocks) {
  return elapsedSeconds(asTiming(mark), reading(clocks));
}

bool checkpoint(RealTimeMark& mark, const RealClocks& clocks) {
  const BlockTiming moved = checkpointed(asTiming(mark), reading(clocks));
  const RealTimeMark next{mark.since, moved.elapsed, moved.elapsedBoot, moved.elapsedAt};
  if (next == mark) return false;
  mark = next;
  return true;
}

json realTimeMarkToJson(const RealTimeMark& mark) {
  return json{{"since", mark.since},
              {"counted", mark.counted},
              {"boot", mark.boot},
              {"atBoot", mark.atBoot}};
}

Result<RealTimeMark> realTimeMarkFromJson(const json& object) {
  if (!object.is_object()) return fail(jsonError("a time mark is not an object"));
  auto since = numberMember(object, "since");
  if (!since) return fail(since.error());
  auto counted = numberMember(object, "counted");
  if (!counted) return fail(counted.error());
  auto boot = member(object, "boot");
  if (!boot) return fail(boot.error());
  if (!(*boot)->is_number_integer()) return fail(jsonError("member \"boot\" is not an integer"));
  auto atBoot = numberMember(object, "atBoot");
  if (!atBoot) return fail(atBoot.error());
  return RealTimeMark{*since, *counted, (*boot)->get<std::int64_t>(), *atBoot};
}

}  // namespace kolvex
