#pragma once

#include <memory>

#include "platform/system/FileWatch.hpp"
#include "platform/system/SystemLog.hpp"

namespace kolvex::platform {

// inotify on the directories of the watched paths, read on a thread of its own. Nothing when
// inotify cannot be used; `log` then holds one line saying why, and watched files are checked
// on the maintenance tick alone.
std::shared_ptr<FileWatch> makeLinuxFileWatch(std::shared_ptr<SystemLog> log);

}  // namespace kolvex::platform
