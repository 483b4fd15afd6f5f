#pragma once

#include <filesystem>

#include "common/Error.hpp"

namespace kolvex::platform {

// Receives what a file watch reports. Called on the watch's own thread, one call at a time;
// must only hand the news on (post work), never act on it there.
class FileWatchSink {
 public:
  virtual ~FileWatchSink() = default;
  // `path`, one of the watched paths, may have changed: written and closed, replaced by a
  // rename, renamed away or removed. Reports may also come for nothing that matters (the
  // service's own writes, a lost report that stands for every path), so the receiver compares.
  virtual void changed(const std::filesystem::path& path) = 0;
};

// Tells when files at given paths change. A path is watched through its directory, since
// tools usually replace a file such as the hosts file by renaming a new one over it, and a
// watch on the old file would end with it.
class FileWatch {
 public:
  virtual ~FileWatch() = default;
  // Where reports go; nullptr stops them. Returns only once no report is being delivered to
  // the sink it replaces, so the old sink may go away right after. Any thread.
  virtual void setSink(FileWatchSink* sink) = 0;
  // Start and stop reporting changes of `path`; both cheap to repeat. From the service queue.
  virtual Result<void> watch(const std::filesystem::path& path) = 0;
  virtual void unwatch(const std::filesystem::path& path) = 0;
};

}  // namespace kolvex::platform
