#include "platform/process/OpenedFile.hpp"

#include <unistd.h>

#include <array>

namespace kolvex::platform {

OpenedFile::~OpenedFile() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

std::optional<std::string> OpenedFile::path() const {
  if (descriptor_ < 0) return std::nullopt;
  std::array<char, 4096> target{};
  const std::string link = "/proc/self/fd/" + std::to_string(descriptor_);
  const ssize_t size = ::readlink(link.c_str(), target.data(), target.size());
  if (size <= 0 || static_cast<std::size_t>(size) == target.size()) return std::nullopt;
  std::string path(target.data(), static_cast<std::size_t>(size));
  if (!path.starts_with('/') || path.ends_with(" (deleted)")) return std::nullopt;
  return path;
}

}  // namespace kolvex::platform
