#pragma once

#include <sys/stat.h>

#include "platform/system/FileIdentity.hpp"

namespace kolvex::platform {

inline FileVersion fileVersionOf(const struct stat& status) {
  constexpr std::int64_t kBillion = 1'000'000'000;
  return FileVersion{
      .file = {.device = status.st_dev, .inode = status.st_ino},
      .size = static_cast<std::uint64_t>(status.st_size),
      .modifiedNanoseconds = status.st_mtim.tv_sec * kBillion + status.st_mtim.tv_nsec,
      .changedNanoseconds = status.st_ctim.tv_sec * kBillion + status.st_ctim.tv_nsec,
  };
}

}  // namespace kolvex::platform
