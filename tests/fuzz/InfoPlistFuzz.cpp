#include <cstdint>
#include <string_view>

#include "platform/apps/linux/InfoPlist.hpp"

// Users write these files and the service reads them as root at every scan, XML or binary.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto info =
      kolvex::platform::parseInfoPlist(std::string_view(reinterpret_cast<const char*>(data), size));
  if (info && info->executableName && info->executableName->empty()) __builtin_trap();
  return 0;
}
