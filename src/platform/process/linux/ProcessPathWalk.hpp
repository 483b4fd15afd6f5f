#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system/Descriptor.hpp"

// Paths looked up as a process, or the service itself, would look them up, one component at a
// time and never through a user's FUSE server: the lookups under the process files' readers
// (ProcessFiles.cpp).
namespace kolvex::platform::processfiles {

// "<pid>/<leaf>", an entry below /proc.
std::string below(int pid, std::string_view leaf);

bool sameFile(int fd, const char* path);

// The process's own view of files: its /proc entry ("<pid>", or, once its main thread has
// exited and taken its root, working folder and descriptors with it, a live thread's
// "<pid>/task/<tid>") with its root opened.
struct View {
  std::string entry;
  Descriptor root;
};

std::optional<View> viewOf(int proc, int pid);

// What a walk found: an O_PATH descriptor of what the path names, with the components of the
// path it was found at (from the walk's root). A lookup inside a folder of a user's FUSE mount
// would be a request to its server, which may never answer; the walk stops before any (a
// mount's own root is reached without one), and the path then names nothing, but the user that
// runs that mount is told.
struct Walk {
  Descriptor file;
  std::vector<std::string> found;
  std::optional<std::uint32_t> fuseMounter;
};

// `path` looked up one component at a time from `start`, with `root` as the root that absolute
// links and ".." stop at, links followed (at most 40) and no magic link taken as one.
Walk walkAvoidingUserFuse(int proc, int pid, int root, int start, std::string_view path);

// The service's own /proc, for its own lookups.
int ownProc();

// An absolute path as the service itself would look it up.
Walk walkOwn(const std::string& path);

// Where `path` leads as process `pid` would look it up.
Walk lookUpInProcess(int proc, int pid, std::string_view path);

}  // namespace kolvex::platform::processfiles
