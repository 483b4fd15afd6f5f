#pragma once

#include <filesystem>
#include <string>

#include "common/Error.hpp"

// Files in the user's own folders, for the client side. Errors are "POSIX" errors whose
// message names the file.
namespace kolvex::client {

// Creates `directory` and every missing folder above it with mode 0700. Existing folders keep
// their mode.
Result<void> createPrivateDirectories(const std::filesystem::path& directory);

// Writes `bytes` to a temporary file in `directory`, with mode 0600, and renames it to `name`.
// With `replace` false an existing `name` is kept and the write fails with EEXIST.
Result<void> writeFileAtomically(const std::filesystem::path& directory, const std::string& name,
                                 const std::string& bytes, bool replace);

// Renames `path` to the first free name of "<path>.damaged", "<path>.damaged-2", ... and
// answers that name. Never replaces a file.
Result<std::filesystem::path> moveAside(const std::filesystem::path& path);

}  // namespace kolvex::client
