#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "common/Error.hpp"

namespace kolvex::platform {

// Whether opening a file may follow a symbolic link in its last component.
enum class LastLink { follow, refuse };

struct RegularFile {
  std::string bytes;
  std::uint32_t owner = 0;
};

// The bytes and owner of a regular file of at most `limit` bytes, for files that someone else
// may have put in place. It opens without blocking, so a FIFO or device is refused rather than
// waited on, and a file that grows past the limit while it is read is refused too. Errors are
// "POSIX" errors whose message starts with the path: EINVAL for anything but a regular file,
// EFBIG for a file past the limit.
Result<RegularFile> readRegularFile(const std::filesystem::path& path, std::size_t limit,
                                    LastLink lastLink = LastLink::follow);

}  // namespace kolvex::platform
