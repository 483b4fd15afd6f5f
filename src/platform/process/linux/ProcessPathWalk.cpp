#include "platform/process/linux/ProcessPathWalk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>

#include "platform/process/linux/ProcText.hpp"
#include "platform/process/linux/UserFuseMounts.hpp"

namespace kolvex::platform::processfiles {
namespace {

bool sameDirectory(int one, int two) {
  struct stat first {};
  struct stat second {};
  return ::fstat(one, &first) == 0 && ::fstat(two, &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

std::optional<std::string> linkText(int proc, const std::string& entry) {
  std::array<char, 4096> buffer{};
  const ssize_t length = ::readlinkat(proc, entry.c_str(), buffer.data(), buffer.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) return std::nullopt;
  return std::string(buffer.data(), static_cast<std::size_t>(length));
}

}  // namespace

std::string below(int pid, std::string_view leaf) {
  return std::to_string(pid) + "/" + std::string(leaf);
}

bool sameFile(int fd, const char* path) {
  struct stat one {};
  struct stat two {};
  return ::fstat(fd, &one) == 0 && ::stat(path, &two) == 0 && one.st_dev == two.st_dev &&
         one.st_ino == two.st_ino;
}

std::optional<View> viewOf(int proc, int pid) {
  const auto open = [proc](const std::string& entry) {
    return Descriptor(::openat(proc, (entry + "/root").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  };
  if (Descriptor root = open(std::to_string(pid)); root.valid()) {
    return View{.entry = std::to_string(pid), .root = std::move(root)};
  }
  const Descriptor directory(
      ::openat(proc, below(pid, "task").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!directory.valid()) return std::nullopt;
  std::array<char, 8192> names;
  const ssize_t got = ::getdents64(directory.get(), names.data(), names.size());
  for (ssize_t at = 0; at < got;) {
    const auto* item = reinterpret_cast<const dirent64*>(names.data() + at);
    at += item->d_reclen;
    if (item->d_name[0] < '1' || item->d_name[0] > '9') continue;
    const std::string task = below(pid, "task/" + std::string(item->d_name));
    if (Descriptor root = open(task); root.valid()) {
      return View{.entry = task, .root = std::move(root)};
    }
  }
  return std::nullopt;
}

Walk walkAvoidingUserFuse(int proc, int pid, int root, int start, std::string_view path) {
  constexpr int kMaxLinks = 40;
  std::vector<std::string> parts;  // still to walk, the next one last
  const auto push = [&parts](std::string_view text) {
    std::vector<std::string> split;
    for (std::size_t at = 0; at <= text.size();) {
      const auto slash = std::min(text.find('/', at), text.size());
      if (slash > at) split.emplace_back(text.substr(at, slash - at));
      at = slash + 1;
    }
    parts.insert(parts.end(), split.rbegin(), split.rend());
  };
  Walk walk;
  Descriptor current(::fcntl(path.starts_with('/') ? root : start, F_DUPFD_CLOEXEC, 0));
  if (!current.valid()) return walk;
  if ((walk.fuseMounter = userFuseMounterOf(current.get(), proc, pid)) ||
      (walk.fuseMounter = userFuseMounterOf(root, proc, pid))) {
    return walk;
  }
  push(path);
  for (int links = 0; !parts.empty();) {
    const std::string part = std::move(parts.back());
    parts.pop_back();
    if (part == "." || (part == ".." && sameDirectory(current.get(), root))) continue;
    Descriptor next(::openat(current.get(), part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!next.valid()) return walk;
    if ((walk.fuseMounter = userFuseMounterOf(next.get(), proc, pid))) return walk;
    struct stat status {};
    if (::fstatat(next.get(), "", &status, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) != 0) return walk;
    if (!S_ISLNK(status.st_mode)) {
      current = std::move(next);
      if (part != "..") {
        walk.found.push_back(part);
      } else if (!walk.found.empty()) {
        walk.found.pop_back();
      }
      continue;
    }
    std::array<char, 4096> target{};
    const ssize_t length = ::readlinkat(next.get(), "", target.data(), target.size());
    if (++links > kMaxLinks || length <= 0 || std::size_t(length) >= target.size()) return walk;
    const std::string_view text(target.data(), std::size_t(length));
    push(text);
    if (text.starts_with('/')) {
      current = Descriptor(::fcntl(root, F_DUPFD_CLOEXEC, 0));
      walk.found.clear();
    }
  }
  walk.file = std::move(current);
  return walk;
}

int ownProc() {
  static const int proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return proc;
}

Walk walkOwn(const std::string& path) {
  const Descriptor root(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!root.valid() || !path.starts_with('/') || path.find('\0') != std::string::npos) return {};
  return walkAvoidingUserFuse(ownProc(), ::getpid(), root.get(), root.get(), path);
}

Walk lookUpInProcess(int proc, int pid, std::string_view path) {
  if (path.empty() || path.find('\0') != std::string_view::npos) return {};
  const auto view = viewOf(proc, pid);
  if (!view) return {};
  // The process's own descriptors, which its own view of "/dev/fd" or "/proc/self" leads to.
  if (const auto fd = proctext::descriptorNamedBy(path, pid)) {
    const std::string entry = view->entry + "/fd/" + std::to_string(*fd);
    Walk walk;
    if (!(walk.fuseMounter = userFuseMounter(proc, entry))) {
      walk.file = Descriptor(::openat(proc, entry.c_str(), O_PATH | O_CLOEXEC));
    }
    return walk;
  }
  const std::string text(path);
  // Looked up as the process would, in its root, but one component at a time, never through a
  // user's FUSE server.
  if (text.starts_with('/')) {
    return walkAvoidingUserFuse(proc, pid, view->root.get(), view->root.get(), text);
  }
  // The usual case: the process shares the service's root, so its working folder's links
  // resolve as the service's would.
  if (sameFile(view->root.get(), "/")) {
    const Descriptor cwd(
        ::openat(proc, (view->entry + "/cwd").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!cwd.valid()) return {};
    return walkAvoidingUserFuse(proc, pid, view->root.get(), cwd.get(), text);
  }
  // A root of its own: the working folder as a path inside that root.
  const auto rootPath = linkText(proc, view->entry + "/root");
  const auto cwdPath = linkText(proc, view->entry + "/cwd");
  if (!rootPath || !cwdPath) return {};
  const std::string prefix = *rootPath == "/" ? "" : *rootPath;
  if (!cwdPath->starts_with(prefix + "/") && *cwdPath != prefix) return {};
  const std::string inside = cwdPath->substr(prefix.size()) + "/" + text;
  return walkAvoidingUserFuse(proc, pid, view->root.get(), view->root.get(), inside);
}

}  // namespace kolvex::platform::processfiles
