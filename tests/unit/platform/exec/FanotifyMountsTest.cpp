#include <gtest/gtest.h>

#include "platform/exec/linux/FanotifyMounts.hpp"

namespace kolvex::platform::fanotify {
namespace {

std::string line(const std::string& device, const std::string& mountPoint,
                 const std::string& options, const std::string& type,
                 const std::string& optional = "shared:1") {
  return "36 25 " + device + " / " + mountPoint + " " + options + " " + optional + " - " + type +
         " /dev/x rw\n";
}

TEST(FanotifyMountsTest, MarksEachLocalFileSystemThatProgramsCanRunFromOnce) {
  const std::string table =
      line("8:1", "/", "rw,relatime", "ext4") + line("0:5", "/proc", "rw,nosuid", "proc") +
      line("8:1", "/home", "rw,relatime", "ext4") +              // a second mount of the root disk
      line("0:40", "/tmp", "rw,nosuid,nodev,noexec", "tmpfs") +  // noexec everywhere
      line("0:41", "/dev/shm", "rw,noexec", "tmpfs") +
      line("0:41", "/run/shm", "rw", "tmpfs") +  // the same file system, executable here
      line("0:50", "/run/user/1000/doc", "rw", "fuse.portal") +
      line("0:51", "/mnt/share", "rw", "nfs4") + line("0:52", "/mnt/smb", "rw", "cifs") +
      line("0:53", "/mnt/fuse", "rw", "fuse") + line("7:0", "/snap/core/1", "ro", "squashfs") +
      line("0:60", "/var/lib/docker/x", "rw", "overlay", "") +
      line("8:17", "/media/USB\\040STICK", "rw,nosuid", "vfat") +
      line("0:70", "/mnt/unknown", "rw", "somenewfs") + "this line does not parse\n" +
      line("0:71", "/broken", "rw", "");
  const std::vector<MarkTarget> expected = {
      {"/", "8:1", "ext4"},
      {"/run/shm", "0:41", "tmpfs"},
      {"/snap/core/1", "7:0", "squashfs"},
      {"/var/lib/docker/x", "0:60", "overlay"},
      {"/media/USB STICK", "8:17", "vfat"},
  };
  EXPECT_EQ(execFileSystems(table), expected);
}

TEST(FanotifyMountsTest, NeverGatesFuseOrNetworkFileSystems) {
  for (const char* type : {"fuse", "fuse.sshfs", "fuseblk", "nfs", "nfs4", "cifs", "smb3", "ceph",
                           "9p", "virtiofs", "glusterfs", "afs", "somenewfs"}) {
    EXPECT_FALSE(isGateableType(type)) << type;
  }
  for (const char* type : {"ext4", "xfs", "btrfs", "tmpfs", "overlay", "squashfs", "vfat"}) {
    EXPECT_TRUE(isGateableType(type)) << type;
  }
}

}  // namespace
}  // namespace kolvex::platform::fanotify
