#include "platform/process/ProcessEnvironment.hpp"

namespace kolvex::platform {

std::optional<std::string_view> environmentVariable(std::string_view environment,
                                                    std::string_view name) {
  if (name.empty() || name.find('=') != std::string_view::npos) return std::nullopt;
  while (!environment.empty()) {
    const auto end = environment.find('\0');
    const std::string_view word = environment.substr(0, end);
    if (word.size() > name.size() && word.starts_with(name) && word[name.size()] == '=') {
      return word.substr(name.size() + 1);
    }
    if (end == std::string_view::npos) break;
    environment.remove_prefix(end + 1);
  }
  return std::nullopt;
}

}  // namespace kolvex::platform
