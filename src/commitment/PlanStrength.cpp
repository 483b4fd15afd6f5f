#include "commitment/PlanStrength.hpp"

#include <algorithm>

#include "common/Utf8.hpp"

namespace kolvex {
namespace {

bool holdsEveryDomain(const std::vector<std::string>& changed,
                      const std::vector<std::string>& current) {
  return std::ranges::all_of(current, [&](const std::string& domain) {
    return std::ranges::any_of(
        changed, [&](const std::string& other) { return canonicallyEqual(domain, other); });
  });
}

// By identity: the same application found under another name or path still counts.
bool holdsEveryApplication(const std::vector<FocusApplication>& changed,
                           const std::vector<FocusApplication>& current) {
  return std::ranges::all_of(current, [&](const FocusApplication& application) {
    return std::ranges::any_of(changed, [&](const FocusApplication& other) {
      return canonicallyEqual(application.identity(), other.identity());
    });
  });
}

// Minutes from the start of the start's day; a window may run past midnight.
bool windowHolds(const FocusPlan& changed, const FocusPlan& current) {
  return changed.startMinute <= current.startMinute &&
         changed.startMinute + changed.lengthMinutes >= current.startMinute + current.lengthMinutes;
}

}  // namespace

bool loosens(const FocusPlan& current, const FocusPlan& changed) {
  const bool keepsDays = (changed.days & current.days) == current.days;
  return !(holdsEveryDomain(changed.domains, current.domains) &&
           holdsEveryApplication(changed.applications, current.applications) && keepsDays &&
           changed.timeZone == current.timeZone && windowHolds(changed, current));
}

}  // namespace kolvex
