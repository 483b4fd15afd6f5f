#include <cstdint>
#include <string_view>

#include "platform/apps/linux/CodeSignature.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)kolvex::platform::parseCodeSignature(
      std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
