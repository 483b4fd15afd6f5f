#include "platform/system/linux/LinuxProtectedFiles.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/system/Descriptor.hpp"
#include "platform/system/linux/DescriptorBytes.hpp"

namespace kolvex::platform {
namespace {

namespace fs = std::filesystem;

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

Error failure(int code, const fs::path& path) {
  return posixError(code, path.string());
}

// Root's folder that no one else can change: another user who could rename entries in it could
// swap in a file or folder of their own between the check and the write.
bool isSafeFolder(const struct stat& info) {
  return S_ISDIR(info.st_mode) && info.st_uid == 0 &&
         ((info.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (info.st_mode & S_ISVTX) != 0);
}

Result<void> checkFolder(int fd, const fs::path& path) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return fail(failure(errno, path));
  if (!isSafeFolder(info)) return fail(failure(EPERM, path));
  return {};
}

// The open folder at `directory`, reached from "/" one entry at a time, none of them a link.
// ENOENT when a folder on the way is missing.
Result<Descriptor> openFolder(const fs::path& directory) {
  if (!directory.is_absolute()) return fail(failure(EINVAL, directory));
  Descriptor current(::open("/", kDirectoryFlags));
  if (!current.valid()) return fail(failure(errno, "/"));
  fs::path reached = "/";
  if (auto safe = checkFolder(current.get(), reached); !safe) return fail(safe.error());
  for (const auto& part : directory.relative_path()) {
    if (part.empty() || part == ".") continue;
    reached /= part;
    if (part == "..") return fail(failure(EINVAL, reached));
    Descriptor next(::openat(current.get(), part.c_str(), kDirectoryFlags));
    if (!next.valid()) return fail(failure(errno == ENOTDIR ? ELOOP : errno, reached));
    if (auto safe = checkFolder(next.get(), reached); !safe) return fail(safe.error());
    current = std::move(next);
  }
  return current;
}

Result<void> syncFolder(const Descriptor& folder, const fs::path& path) {
  if (::fsync(folder.get()) != 0) return fail(failure(errno, path));
  return {};
}

Result<void> writeAll(int fd, std::string_view bytes, const fs::path& path) {
  if (const int code = writeFully(fd, bytes); code != 0) return fail(failure(code, path));
  return {};
}

// A fixed name, so that one left by a crash is found and removed by the next write or removal;
// the leading dot keeps it out of the folder listings that browsers read.
fs::path temporaryName(const fs::path& file) {
  return "." + file.filename().string() + ".kolvex-new";
}

bool missingIsFine(int code) {
  return code == ENOENT;
}

class LinuxProtectedFiles final : public ProtectedFiles {
 public:
  Result<std::optional<FoundFile>> read(const fs::path& file, std::size_t limit) override {
    auto folder = openFolder(file.parent_path());
    if (!folder) {
      if (folder.error().code == ENOENT) return std::optional<FoundFile>();
      return fail(folder.error());
    }
    Descriptor handle(::openat(folder->get(), file.filename().c_str(),
                               O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!handle.valid()) {
      if (errno == ENOENT) return std::optional<FoundFile>();
      return fail(failure(errno, file));
    }
    struct stat info {};
    if (::fstat(handle.get(), &info) != 0) return fail(failure(errno, file));
    if (!S_ISREG(info.st_mode)) return fail(failure(EINVAL, file));
    if (static_cast<std::size_t>(info.st_size) > limit) return fail(failure(EFBIG, file));
    FoundFile found{.bytes = {},
                    .mode = static_cast<std::uint32_t>(info.st_mode & 07777),
                    .owner = info.st_uid,
                    .group = info.st_gid};
    // Reading one byte past the limit tells a file that grew since the check.
    auto bytes = readBounded(handle.get(), limit + 1, 8192);
    if (!bytes) return fail(failure(errno, file));
    if (bytes->size() > limit) return fail(failure(EFBIG, file));
    found.bytes = std::move(*bytes);
    return std::optional<FoundFile>(std::move(found));
  }

  Result<void> write(const fs::path& file, std::string_view bytes, std::uint32_t mode,
                     std::uint32_t owner, std::uint32_t group) override {
    auto folder = openFolder(file.parent_path());
    if (!folder) return fail(folder.error());
    const auto temporary = temporaryName(file);
    (void)::unlinkat(folder->get(), temporary.c_str(), 0);
    auto written = writeTemporary(*folder, file.parent_path() / temporary, temporary, bytes, mode,
                                  owner, group);
    if (written &&
        ::renameat(folder->get(), temporary.c_str(), folder->get(), file.filename().c_str()) != 0)
      written = fail(failure(errno, file));
    if (!written) {
      (void)::unlinkat(folder->get(), temporary.c_str(), 0);
      return written;
    }
    return syncFolder(*folder, file.parent_path());
  }

  Result<void> remove(const fs::path& file) override {
    auto folder = openFolder(file.parent_path());
    if (!folder) {
      if (missingIsFine(folder.error().code)) return {};
      return fail(folder.error());
    }
    (void)::unlinkat(folder->get(), temporaryName(file).c_str(), 0);
    if (::unlinkat(folder->get(), file.filename().c_str(), 0) != 0 && !missingIsFine(errno))
      return fail(failure(errno, file));
    return syncFolder(*folder, file.parent_path());
  }

  Result<std::vector<fs::path>> missingDirectories(const fs::path& directory) override {
    std::vector<fs::path> missing;
    for (fs::path folder = directory; folder != folder.root_path(); folder = folder.parent_path()) {
      auto opened = openFolder(folder);
      if (opened) break;
      if (opened.error().code != ENOENT) return fail(opened.error());
      missing.insert(missing.begin(), folder);
    }
    return missing;
  }

  Result<void> createDirectory(const fs::path& directory, std::uint32_t mode) override {
    auto parent = openFolder(directory.parent_path());
    if (!parent) return fail(parent.error());
    const auto name = directory.filename();
    if (::mkdirat(parent->get(), name.c_str(), mode) != 0) {
      if (errno != EEXIST) return fail(failure(errno, directory));
      auto existing = openFolder(directory);
      if (!existing) return fail(existing.error());
      return {};
    }
    Descriptor created(::openat(parent->get(), name.c_str(), kDirectoryFlags));
    if (!created.valid()) return fail(failure(errno, directory));
    // The umask may have taken bits away; browsers of every user must be able to read it.
    if (::fchmod(created.get(), mode) != 0) return fail(failure(errno, directory));
    return syncFolder(*parent, directory.parent_path());
  }

  Result<void> removeEmptyDirectory(const fs::path& directory) override {
    auto parent = openFolder(directory.parent_path());
    if (!parent) {
      if (missingIsFine(parent.error().code)) return {};
      return fail(parent.error());
    }
    if (::unlinkat(parent->get(), directory.filename().c_str(), AT_REMOVEDIR) != 0) {
      // Missing, holding something of someone else's, or not a folder: not ours to remove.
      if (errno == ENOENT || errno == ENOTEMPTY || errno == EEXIST || errno == ENOTDIR) return {};
      return fail(failure(errno, directory));
    }
    return syncFolder(*parent, directory.parent_path());
  }

 private:
  static Result<void> writeTemporary(const Descriptor& folder, const fs::path& path,
                                     const fs::path& name, std::string_view bytes,
                                     std::uint32_t mode, std::uint32_t owner, std::uint32_t group) {
    Descriptor handle(::openat(folder.get(), name.c_str(),
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!handle.valid()) return fail(failure(errno, path));
    if (auto all = writeAll(handle.get(), bytes, path); !all) return all;
    // Owner first: changing it clears set-user-ID and set-group-ID bits that the mode may hold.
    if (::fchown(handle.get(), owner, group) != 0) return fail(failure(errno, path));
    if (::fchmod(handle.get(), mode) != 0) return fail(failure(errno, path));
    if (::fsync(handle.get()) != 0) return fail(failure(errno, path));
    if (handle.close() != 0) return fail(failure(errno, path));
    return {};
  }
};

}  // namespace

std::shared_ptr<ProtectedFiles> makeLinuxProtectedFiles() {
  return std::make_shared<LinuxProtectedFiles>();
}

}  // namespace kolvex::platform
