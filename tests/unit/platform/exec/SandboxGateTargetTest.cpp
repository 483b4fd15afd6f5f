#include "support/SandboxGateTarget.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kolvex::test {
namespace {

// The sandbox's mount table with one line changed per case: only the tmpfs the sandbox mounted
// itself, whole, private and reached by no other mount, may be marked.
TEST(SandboxGateTargetTest, OnlyTheSandboxsOwnPrivateTmpfsIsMarked) {
  const std::string root = "22 1 8:1 / / rw,relatime - ext4 /dev/sda1 rw\n";
  const std::string run = "30 22 8:1 /tmp/kolvex-sandbox.x/run /run rw - ext4 /dev/sda1 rw\n";
  const std::string shm = "31 22 0:25 / /dev/shm rw,nosuid - tmpfs tmpfs rw\n";
  const std::string ours = "40 30 0:61 / /run/kolvex-sandbox/gated rw - tmpfs kvx-gate-abc123 rw\n";
  const SandboxTmpfs tmpfs{.mountPoint = "/run/kolvex-sandbox/gated", .source = "kvx-gate-abc123"};
  struct Case {
    const char* name;
    std::string table;
    SandboxTmpfs asked;
    bool marked;
  };
  const std::vector<Case> cases{
      {"the sandbox's tmpfs", root + run + shm + ours, tmpfs, true},
      {"nothing mounted there", root + run + shm, tmpfs, false},
      {"a tmpfs of the machine's",
       root + run + shm,
       {.mountPoint = "/dev/shm", .source = "tmpfs"},
       false},
      {"another source name",
       root + run + "40 30 0:61 / /run/kolvex-sandbox/gated rw - tmpfs kvx-gate-other rw\n", tmpfs,
       false},
      {"a disk under the expected name",
       root + run + "40 30 8:1 / /run/kolvex-sandbox/gated rw - ext4 kvx-gate-abc123 rw\n", tmpfs,
       false},
      {"a bind of a part of a tmpfs",
       root + run + "40 30 0:61 /sub /run/kolvex-sandbox/gated rw - tmpfs kvx-gate-abc123 rw\n",
       tmpfs, false},
      {"a shared mount",
       root + run +
           "40 30 0:61 / /run/kolvex-sandbox/gated rw shared:7 - tmpfs kvx-gate-abc123 rw\n",
       tmpfs, false},
      {"a slave mount",
       root + run +
           "40 30 0:61 / /run/kolvex-sandbox/gated rw master:7 - tmpfs kvx-gate-abc123 rw\n",
       tmpfs, false},
      {"its file system mounted elsewhere too",
       root + run + ours + "41 22 0:61 / /mnt rw - tmpfs kvx-gate-abc123 rw\n", tmpfs, false},
      {"another mount on top of it",
       root + run + ours + "42 40 8:1 / /run/kolvex-sandbox/gated rw - ext4 /dev/sda1 rw\n", tmpfs,
       false},
      {"a mount point that needs escaping",
       root + run + ours,
       {.mountPoint = "/run/kolvex sandbox", .source = "kvx-gate-abc123"},
       false},
      {"a source name anyone might use",
       root + run + "40 30 0:61 / /run/kolvex-sandbox/gated rw - tmpfs none rw\n",
       {.mountPoint = "/run/kolvex-sandbox/gated", .source = "none"},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto target = sandboxTmpfsIn(c.table, c.asked);
    ASSERT_EQ(target.has_value(), c.marked) << (target ? "" : target.error());
    if (!target) continue;
    EXPECT_EQ(*target,
              (platform::fanotify::MarkTarget{
                  .path = "/run/kolvex-sandbox/gated", .device = "0:61", .type = "tmpfs"}));
  }
}

// A process still in the namespace the sandbox was made from marks nothing, whatever it is told.
TEST(SandboxGateTargetTest, RefusesTheMountNamespaceItWasStartedIn) {
  std::error_code error;
  const auto own = std::filesystem::read_symlink("/proc/self/ns/mnt", error).string();
  ASSERT_FALSE(error);
  const SandboxTmpfs tmpfs{.mountPoint = "/", .source = "kvx-gate-abc123"};
  for (const std::string& outer : {own, std::string(), std::string("somewhere")}) {
    SCOPED_TRACE(outer);
    const auto target = sandboxTmpfs(tmpfs, outer);
    ASSERT_FALSE(target);
    EXPECT_TRUE(target.error().starts_with("not in a mount namespace")) << target.error();
  }
}

}  // namespace
}  // namespace kolvex::test
