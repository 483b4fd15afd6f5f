#include <charconv>
#include <fstream>
#include <string>
#include <string_view>

#include "platform/linux/LinuxFactories.hpp"

namespace kolvex::platform {

std::int64_t linuxBootIdentifier(const std::filesystem::path& procStat) {
  std::ifstream in(procStat);
  constexpr std::string_view kKey = "btime ";
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with(kKey)) continue;
    std::int64_t seconds = 0;
    const char* first = line.data() + kKey.size();
    const char* last = line.data() + line.size();
    const auto [end, error] = std::from_chars(first, last, seconds);
    if (error != std::errc() || end == first) return 0;
    return seconds;
  }
  return 0;
}

}  // namespace kolvex::platform
