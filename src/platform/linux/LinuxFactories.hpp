#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/Platform.hpp"

// The Linux implementations behind the platform interfaces, one file each.
namespace kolvex::platform {

std::shared_ptr<FileSystem> makeLinuxFileSystem();
std::shared_ptr<ToolLauncher> makeLinuxToolLauncher();
std::shared_ptr<Resolver> makeLinuxResolver();
std::shared_ptr<ProcessTable> makeLinuxProcessTable();
std::shared_ptr<BundleReader> makeLinuxBundleReader();
std::shared_ptr<ContentDigester> makeLinuxContentDigester();
std::shared_ptr<SystemLog> makeSyslog();
// Nothing when the process-events connector cannot be used; `log` then holds one line saying
// why, and the one-second scan alone keeps blocked applications closed.
std::shared_ptr<ExecEventSource> makeLinuxExecEvents(std::shared_ptr<SystemLog> log);

// The first 60 bits of the kernel's boot ID, fixed for one boot and new at every boot; 0 when
// it cannot be read.
std::int64_t linuxBootIdentifier(
    const std::filesystem::path& bootId = "/proc/sys/kernel/random/boot_id");

// A random UUID in canonical upper-case text.
std::string randomUuid();

}  // namespace kolvex::platform
