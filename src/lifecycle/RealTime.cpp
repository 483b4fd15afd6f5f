#include "lifecycle/RealTime.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "commitment/FocusCommitment.hpp"
#include "commitment/JsonMembers.hpp"

namespace kolvex {
namespace {

using nlohmann::json;

double sinceBoot(const RealClocks& clocks) {
  return clocks.sinceBoot ? clocks.sinceBoot() : clocks.now();
}

// The boot clock of the mark's boot still runs: the same boot, and not behind the checkpoint
// (an unknown boot identifier, 0, says nothing of a reboot).
bool sameBoot(const RealTimeMark& mark, const RealClocks& clocks, double atBoot) {
  return mark.boot == clocks.bootIdentifier() && atBoot >= mark.atBoot;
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
  const double atBoot = sinceBoot(clocks);
  if (sameBoot(mark, clocks, atBoot)) return mark.counted + (atBoot - mark.atBoot);
  // The whole of the present boot came after the checkpoint; the time the machine was off is
  // known only to the wall clock.
  return std::max(mark.counted + atBoot, clocks.now() - mark.since);
}

bool checkpoint(RealTimeMark& mark, const RealClocks& clocks) {
  RealTimeMark next = mark;
  next.counted = realElapsed(mark, clocks);
  next.boot = clocks.bootIdentifier();
  next.atBoot = sinceBoot(clocks);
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
