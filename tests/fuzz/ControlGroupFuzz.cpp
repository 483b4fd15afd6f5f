#include <cstdint>
#include <string_view>

#include "platform/process/linux/ControlGroupUnit.hpp"

// Unit names come from whoever started the process; a user can name a scope anything.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)kolvex::platform::cgroup::applicationsOfControlGroup(text);
  (void)kolvex::platform::cgroup::applicationsOfUnit(text);
  return 0;
}
