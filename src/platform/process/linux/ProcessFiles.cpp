#include "platform/process/linux/ProcessFiles.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>

#include "platform/process/linux/LoadedProgram.hpp"
#include "platform/process/linux/ProcText.hpp"
#include "platform/process/linux/ProcessPathWalk.hpp"
#include "platform/process/linux/UserFuseMounts.hpp"
#include "platform/system/Descriptor.hpp"
#include "platform/system/linux/DescriptorBytes.hpp"
#include "platform/system/linux/FileVersionOf.hpp"

namespace kolvex::platform::processfiles {
namespace {

// Far above any real "/.flatpak-info"; whatever is bigger is not one.
constexpr std::size_t kMaxFlatpakInfoBytes = 16 * 1024;

// Where the loaders of the usual architectures and C libraries live.
constexpr std::array<const char*, 8> kLoaderPaths = {
    "/lib64/ld-linux-x86-64.so.2", "/lib/ld-linux-aarch64.so.1", "/lib/ld-linux-armhf.so.3",
    "/lib/ld-linux.so.2",          "/lib64/ld64.so.2",           "/lib/ld-linux-riscv64-lp64d.so.1",
    "/lib/ld-musl-x86_64.so.1",    "/lib/ld-musl-aarch64.so.1"};

struct GKeyFileFree {
  void operator()(GKeyFile* file) const { g_key_file_free(file); }
};
struct GFree {
  void operator()(gpointer pointer) const { g_free(pointer); }
};

int openat2(int directory, const char* path, std::uint64_t flags, std::uint64_t resolve) {
  open_how how{};
  how.flags = flags;
  how.resolve = resolve;
  long fd;
  do {
    fd = ::syscall(SYS_openat2, directory, path, &how, sizeof how);
  } while (fd < 0 && errno == EINTR);
  return static_cast<int>(fd);
}

std::optional<std::string> readEntry(int proc, const std::string& entry, std::size_t limit) {
  const Descriptor file(::openat(proc, entry.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!file.valid()) return std::nullopt;
  return readBounded(file.get(), limit, limit);
}

// A regular file reached through an O_PATH descriptor, reopened for reading. Opening with
// O_PATH first means no device or FIFO is ever opened for real. The reopening never waits: a
// file its owner leased (F_SETLEASE) would hold it until the lease is given up, 45 s by default.
// Such a file is handed back with its version alone, to be judged as one that cannot be read.
std::optional<OpenedFile> reopenRegular(Descriptor path) {
  struct stat status {};
  if (!path.valid() || ::fstat(path.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
    return std::nullopt;
  }
  const std::string self = "/proc/self/fd/" + std::to_string(path.get());
  const int fd = ::open(self.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0 && errno == EWOULDBLOCK) return OpenedFile::unreadable(fileVersionOf(status));
  if (fd < 0) return std::nullopt;
  return OpenedFile(fd, fileVersionOf(status));
}

bool isPlainName(std::string_view name) {
  return !name.empty() && name.size() <= 255 && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_';
  });
}

}  // namespace

std::vector<FileKey> dynamicLoaders() {
  std::vector<FileKey> loaders;
  for (const char* path : kLoaderPaths) {
    struct stat status {};
    if (::stat(path, &status) != 0) continue;
    const FileKey key = fileVersionOf(status).file;
    if (std::find(loaders.begin(), loaders.end(), key) == loaders.end()) loaders.push_back(key);
  }
  return loaders;
}

std::optional<std::string> programEntry(int proc, int pid, const std::vector<FileKey>& loaders) {
  std::string entry = below(pid, "exe");
  // Not a request to a user's FUSE server: it may never answer.
  if (userFuseMounter(proc, entry)) return std::nullopt;
  struct stat status {};
  if (::fstatat(proc, entry.c_str(), &status, 0) != 0) {
    // A main thread that called pthread_exit takes the process's "exe" with it; any live
    // thread still names the program.
    const Descriptor directory(
        ::openat(proc, below(pid, "task").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!directory.valid()) return std::nullopt;
    std::array<char, 8192> names;
    const ssize_t got = ::getdents64(directory.get(), names.data(), names.size());
    bool found = false;
    for (ssize_t at = 0; at < got && !found;) {
      const auto* item = reinterpret_cast<const dirent64*>(names.data() + at);
      at += item->d_reclen;
      if (item->d_name[0] < '1' || item->d_name[0] > '9') continue;
      entry = below(pid, "task/" + std::string(item->d_name) + "/exe");
      found = ::fstatat(proc, entry.c_str(), &status, 0) == 0;
    }
    if (!found) return std::nullopt;
  }
  const FileKey key = fileVersionOf(status).file;
  if (std::find(loaders.begin(), loaders.end(), key) == loaders.end()) return entry;
  return loadedProgramEntry(proc, pid, entry, status);
}

std::optional<FileVersion> versionAt(int proc, const std::string& entry) {
  if (userFuseMounter(proc, entry)) return std::nullopt;
  struct stat status {};
  if (::fstatat(proc, entry.c_str(), &status, 0) != 0 || !S_ISREG(status.st_mode)) {
    return std::nullopt;
  }
  return fileVersionOf(status);
}

std::optional<OpenedFile> openAt(int proc, const std::string& entry) {
  if (userFuseMounter(proc, entry)) return std::nullopt;
  return reopenRegular(Descriptor(::openat(proc, entry.c_str(), O_PATH | O_CLOEXEC)));
}

std::optional<OpenedFile> openRegular(const std::string& path) {
  return reopenRegular(walkOwn(path).file);
}

OwnPath resolveOwn(const std::string& path) {
  Walk walk = walkOwn(path);
  if (!walk.file.valid()) return {.resolved = std::nullopt, .fuseMounter = walk.fuseMounter};
  OwnPath own;
  if (::fstatat(walk.file.get(), "", &own.status, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) != 0) {
    return own;
  }
  std::string resolved;
  for (const auto& part : walk.found) resolved += "/" + part;
  own.resolved = resolved.empty() ? "/" : resolved;
  return own;
}

namespace {

// The regular file at an absolute `path`, its folder found as resolveOwn finds it, its last
// component no link and no user's FUSE mount, opened for reading without blocking through the
// descriptor of what was found, never by the path again: the file checked is the file read.
std::optional<OpenedFile> openOwnLast(const std::string& path) {
  const auto slash = path.rfind('/');
  if (!path.starts_with('/') || slash + 1 >= path.size()) return std::nullopt;
  const std::string name = path.substr(slash + 1);
  if (name == "." || name == "..") return std::nullopt;
  const Walk folder = walkOwn(slash == 0 ? "/" : path.substr(0, slash));
  if (!folder.file.valid()) return std::nullopt;
  Descriptor last(::openat(folder.file.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!last.valid() || userFuseMounterOf(last.get(), ownProc(), ::getpid())) return std::nullopt;
  return reopenRegular(std::move(last));
}

}  // namespace

std::optional<OpenedFile> openOwnRegularNoFollow(const std::string& path) {
  return openOwnLast(path);
}

std::optional<RegularFile> readOwnRegular(const std::string& path, std::size_t limit) {
  const auto file = openOwnLast(path);
  struct stat status {};
  if (!file || !file->readable() || ::fstat(file->descriptor(), &status) != 0 ||
      static_cast<std::size_t>(status.st_size) > limit) {
    return std::nullopt;
  }
  auto bytes = readBounded(file->descriptor(), limit + 1, 64 * 1024);
  if (!bytes || bytes->size() > limit) return std::nullopt;
  return RegularFile{.bytes = std::move(*bytes), .owner = status.st_uid};
}

std::optional<OpenedFile> openInProcess(int proc, int pid, std::string_view path) {
  return reopenRegular(lookUpInProcess(proc, pid, path).file);
}

std::optional<std::uint32_t> userFuseMounterInProcess(int proc, int pid, std::string_view path) {
  return lookUpInProcess(proc, pid, path).fuseMounter;
}

std::optional<std::uint32_t> inputUserFuseMounter(int proc, int pid) {
  const auto view = viewOf(proc, pid);
  if (!view) return std::nullopt;
  return userFuseMounter(proc, view->entry + "/fd/0");
}

std::optional<OpenedFile> openInput(int proc, int pid) {
  const auto view = viewOf(proc, pid);
  if (!view) return std::nullopt;
  return openAt(proc, view->entry + "/fd/0");
}

std::optional<std::string> flatpakOf(int proc, int pid) {
  const auto view = viewOf(proc, pid);
  // The service's own root holds no sandbox's file.
  if (!view || sameFile(view->root.get(), "/")) return std::nullopt;
  const Descriptor file(openat2(view->root.get(), ".flatpak-info",
                                O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                                RESOLVE_IN_ROOT | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS));
  struct stat status {};
  if (!file.valid() || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
      static_cast<std::size_t>(status.st_size) > kMaxFlatpakInfoBytes) {
    return std::nullopt;
  }
  const auto bytes = readBounded(file.get(), kMaxFlatpakInfoBytes, kMaxFlatpakInfoBytes);
  if (!bytes) return std::nullopt;
  const std::unique_ptr<GKeyFile, GKeyFileFree> keys(g_key_file_new());
  if (!g_key_file_load_from_data(keys.get(), bytes->data(), bytes->size(), G_KEY_FILE_NONE,
                                 nullptr)) {
    return std::nullopt;
  }
  const std::unique_ptr<char, GFree> name(
      g_key_file_get_string(keys.get(), "Application", "name", nullptr));
  if (!name || !isPlainName(name.get())) return std::nullopt;
  return std::string(name.get());
}

std::optional<std::string> snapOf(int proc, int pid) {
  constexpr std::size_t kMaxLabelBytes = 1024;
  auto label = readEntry(proc, below(pid, "attr/apparmor/current"), kMaxLabelBytes);
  if (!label) label = readEntry(proc, below(pid, "attr/current"), kMaxLabelBytes);
  if (!label) return std::nullopt;
  const auto snap = proctext::snapOfLabel(*label);
  if (!snap || !isPlainName(*snap)) return std::nullopt;
  return std::string(*snap);
}

}  // namespace kolvex::platform::processfiles
