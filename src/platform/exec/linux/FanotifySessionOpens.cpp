#include <fcntl.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <string>

#include "platform/exec/linux/FanotifySession.hpp"
#include "platform/exec/linux/FanotifySessionPrivate.hpp"

namespace kolvex::platform {

using fanotify::kOpenMask;

// --- the block's program files -----------------------------------------------------------

// Opens each path of the snapshot that still leads to one of its files, keeps the descriptors
// and marks them. A path that now leads elsewhere (the file was replaced since it was found)
// is skipped: only the block's own files are ever marked, and only on a file system the gate
// marked for execs (never on one it leaves alone, such as FUSE, nor on one a test did not make).
// The opens are the service's own, so a mark left from before lets them through at once.
void FanotifySession::markOpens(const ProgramIdentities& identities) {
  auto marks = std::make_shared<OpenMarks>();
  for (const std::string& path : identities.paths) {
    // The paths are where the files were found, links resolved; a link put there since, or a
    // lease on the file, is passed over.
    Descriptor file(
        ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
    struct stat status {};
    if (!file.valid() || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) continue;
    const FileKey key{.device = status.st_dev, .inode = status.st_ino};
    const std::string device =
        std::to_string(major(status.st_dev)) + ":" + std::to_string(minor(status.st_dev));
    if (identities.files.contains(key) && isMarked(device)) marks->files.push_back(std::move(file));
  }
  openMarks_.store(std::move(marks));
  remarkOpens();
}

void FanotifySession::remarkOpens() {
  const std::shared_ptr<const OpenMarks> marks = openMarks_.load();
  if (!marks || released_.load()) return;
  for (const Descriptor& file : marks->files) {
    ::fanotify_mark(group_, FAN_MARK_ADD, kOpenMask, file.get(), nullptr);
  }
}

}  // namespace kolvex::platform
