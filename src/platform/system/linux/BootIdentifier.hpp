#pragma once

#include <cstdint>
#include <filesystem>

namespace kolvex::platform {

// The first 60 bits of the kernel's boot ID, fixed for one boot and new at every boot; 0 when
// it cannot be read.
std::int64_t linuxBootIdentifier(
    const std::filesystem::path& bootId = "/proc/sys/kernel/random/boot_id");

}  // namespace kolvex::platform
