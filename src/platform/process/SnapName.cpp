#include "platform/process/SnapName.hpp"

namespace kolvex::platform {

std::optional<std::string_view> snapNameIn(std::string_view text, std::string_view prefix,
                                           char separator) {
  if (!text.starts_with(prefix)) return std::nullopt;
  text.remove_prefix(prefix.size());
  const auto end = text.find(separator);
  if (end == 0 || end == std::string_view::npos) return std::nullopt;
  return text.substr(0, end);
}

}  // namespace kolvex::platform
