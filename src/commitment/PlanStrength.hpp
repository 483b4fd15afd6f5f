#pragma once

#include "commitment/FocusPlan.hpp"

namespace kolvex {

// Whether changing `current` into `changed` loosens the plan, so that it must wait a day. A
// change keeps or strengthens the plan only when it keeps every website, application and
// day, keeps the time zone, and its daily window holds the old one (a longer window around
// it, or an earlier start with the same end); its name may change freely. Everything else
// loosens it: fewer websites, applications or days, a shorter or later window, another zone.
bool loosens(const FocusPlan& current, const FocusPlan& changed);

}  // namespace kolvex
