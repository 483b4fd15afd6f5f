#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/process/ProcessTable.hpp"

namespace kolvex::platform::cgroup {

// systemd's unit-name unescaping: each "\xNN" becomes that byte.
std::string unescapeUnitName(std::string_view text);

// The applications that one unit name stands for, following systemd's conventions for
// desktop applications: "app-[<launcher>-]<id>-<random>.scope",
// "app-[<launcher>-]<id>@<random>.service" and "snap.<snap>.<app>-<uuid>.scope".
std::optional<UnitApplications> applicationsOfUnit(std::string_view unit);

// The applications of the innermost application unit on the unified hierarchy line ("0::")
// of a /proc/<pid>/cgroup text.
std::optional<UnitApplications> applicationsOfControlGroup(std::string_view cgroupFile);

}  // namespace kolvex::platform::cgroup
