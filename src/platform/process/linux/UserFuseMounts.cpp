#include "platform/process/linux/UserFuseMounts.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <functional>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "platform/process/linux/ProcText.hpp"
#include "platform/system/Descriptor.hpp"
#include "platform/system/linux/DescriptorBytes.hpp"

// Linux 6.8 on; older headers lack the name.
#ifndef STATX_MNT_ID_UNIQUE
#define STATX_MNT_ID_UNIQUE 0x00004000U
#endif

namespace kolvex::platform::processfiles {
namespace {

constexpr std::size_t kMaxMountTableBytes = 1024 * 1024;
// Far more mounts than a machine holds; past it the kept answers start over.
constexpr std::size_t kMaxKeptMounts = 4096;

// The mount of `entry`, asked for nothing but its ID: FUSE answers that without its server,
// whether or not the mount admits the caller. Device major 0 marks the anonymous devices that
// FUSE, among others, uses; any other device is no FUSE mount.
struct Mount {
  std::uint64_t id = 0;
  std::optional<std::uint64_t> unique;
  std::uint64_t device = 0;
  bool anonymous = false;
  // What names the mount for good: the kernel's unique ID (Linux 6.8 on), else its ID with its
  // file system's device, which a mount made in its place after an unmount rarely has both of.
  std::pair<std::uint64_t, std::uint64_t> key() const {
    return unique ? std::pair{*unique, std::uint64_t{0}} : std::pair{id, device + 1};
  }
};

struct KeyHash {
  std::size_t operator()(const std::pair<std::uint64_t, std::uint64_t>& key) const {
    return std::hash<std::uint64_t>()(key.first * 0x9E3779B97F4A7C15ULL ^ key.second);
  }
};

std::optional<Mount> mountOf(int directory, const char* path, int flags) {
  // Asked for no attributes at all, a FUSE mount that refuses the caller still gives its device
  // and mount ID; the kernel adds the mount ID to every answer.
  struct statx status {};
  if (::statx(directory, path, flags | AT_STATX_DONT_SYNC, 0, &status) != 0 ||
      (status.stx_mask & STATX_MNT_ID) == 0) {
    return std::nullopt;
  }
  Mount mount{.id = status.stx_mnt_id,
              .unique = std::nullopt,
              .device = (std::uint64_t{status.stx_dev_major} << 32) | status.stx_dev_minor,
              .anonymous = status.stx_dev_major == 0};
  // A mount that refuses the caller refuses this; it is then named by its ID and device.
  struct statx unique {};
  if (::statx(directory, path, flags | AT_STATX_DONT_SYNC, STATX_MNT_ID_UNIQUE, &unique) == 0 &&
      (unique.stx_mask & STATX_MNT_ID_UNIQUE) != 0) {
    mount.unique = unique.stx_mnt_id;
  }
  return mount;
}

std::optional<std::uint32_t> mounterInTable(int proc, const std::string& below,
                                            std::uint64_t mountId) {
  // The process's own table: the mount may exist only in its mount namespace.
  const std::string process = below.substr(0, below.find('/'));
  if (process.empty() || process.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  const std::string entry = process + "/mountinfo";
  const Descriptor table(::openat(proc, entry.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!table.valid()) return std::nullopt;
  const auto text = readBounded(table.get(), kMaxMountTableBytes, 64 * 1024);
  if (!text) return std::nullopt;
  return proctext::fuseMounterOf(*text, mountId);
}

}  // namespace

namespace {

std::optional<std::uint32_t> mounterOf(const std::optional<Mount>& mount, int proc,
                                       const std::string& entry) {
  static std::mutex mutex;
  static std::unordered_map<std::pair<std::uint64_t, std::uint64_t>, std::optional<std::uint32_t>,
                            KeyHash>
      kept;
  if (!mount || !mount->anonymous) return std::nullopt;
  {
    std::lock_guard lock(mutex);
    if (const auto found = kept.find(mount->key()); found != kept.end()) return found->second;
  }
  auto mounter = mounterInTable(proc, entry, mount->id);
  if (mounter == 0u) mounter.reset();
  std::lock_guard lock(mutex);
  if (kept.size() >= kMaxKeptMounts) kept.clear();
  kept.emplace(mount->key(), mounter);
  return mounter;
}

}  // namespace

std::optional<std::uint32_t> userFuseMounter(int proc, const std::string& entry) {
  return mounterOf(mountOf(proc, entry.c_str(), 0), proc, entry);
}

std::optional<std::uint32_t> userFuseMounterOf(int fd, int proc, int pid) {
  return mounterOf(mountOf(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW), proc, std::to_string(pid));
}

}  // namespace kolvex::platform::processfiles
