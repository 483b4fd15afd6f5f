#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kolvex::platform {

// The bytes of the file open at `fd` from its start, up to `limit`; a longer file is cut there.
// The buffer grows `step` bytes at a time, so a small file costs one read and little memory.
// Nothing on a read error.
std::optional<std::string> readBounded(int fd, std::size_t limit, std::size_t step);

// Writes all of `bytes` to `fd`, again after an interrupted or short write. 0, or the errno of
// the write that failed.
int writeFully(int fd, std::string_view bytes);

}  // namespace kolvex::platform
