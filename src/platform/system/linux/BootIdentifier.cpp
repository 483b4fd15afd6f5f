#include <charconv>
#include <fstream>
#include <string>
#include <string_view>

#include "platform/system/linux/BootIdentifier.hpp"

namespace kolvex::platform {
namespace {

// Sixty bits keep the value positive in the signed 64-bit field the state file stores.
constexpr std::size_t kHexDigits = 15;

}  // namespace

// The kernel draws the boot ID once per boot, unlike "btime" of /proc/stat, which is the wall
// clock minus the uptime and so moves whenever the clock is stepped.
std::int64_t linuxBootIdentifier(const std::filesystem::path& bootId) {
  std::ifstream in(bootId);
  std::string line;
  if (!std::getline(in, line)) return 0;
  std::string digits;
  for (const char c : line) {
    if (c == '-') continue;
    if (digits.size() == kHexDigits) break;
    digits.push_back(c);
  }
  if (digits.size() != kHexDigits) return 0;
  std::int64_t value = 0;
  const char* last = digits.data() + digits.size();
  const auto [end, error] = std::from_chars(digits.data(), last, value, 16);
  if (error != std::errc() || end != last) return 0;
  return value;
}

}  // namespace kolvex::platform
