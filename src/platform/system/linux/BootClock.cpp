#include "platform/system/linux/BootClock.hpp"

#include <time.h>

namespace kolvex::platform {

double linuxBootClock() {
  timespec now{};
  // Cannot fail for a clock the kernel has had since 2.6.39.
  ::clock_gettime(CLOCK_BOOTTIME, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace kolvex::platform
