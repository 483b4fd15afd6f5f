#pragma once

namespace kolvex::platform {

// Seconds since this boot on CLOCK_BOOTTIME: it goes on through suspend, and settimeofday,
// NTP steps and time-zone changes leave it alone.
double linuxBootClock();

}  // namespace kolvex::platform
