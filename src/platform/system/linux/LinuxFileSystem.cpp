#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "platform/system/Descriptor.hpp"
#include "platform/system/linux/DescriptorBytes.hpp"
#include "platform/system/linux/LinuxFileSystem.hpp"
#include "platform/system/linux/RandomUuid.hpp"

namespace kolvex::platform {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kEditRoom = 64 * 1024;

std::string describe(const char* operation, const fs::path& path) {
  return std::string(operation) + " " + path.string();
}

Error lastError(const char* operation, const fs::path& path) {
  return posixError(errno, describe(operation, path));
}

Result<void> writeAll(int fd, std::string_view bytes, const fs::path& path) {
  if (const int code = writeFully(fd, bytes); code != 0) {
    return fail(posixError(code, describe("write", path)));
  }
  return {};
}

Result<void> closeChecked(Descriptor& file, const fs::path& path) {
  if (file.close() != 0) return fail(lastError("close", path));
  return {};
}

FileType typeOf(mode_t mode) {
  if (S_ISREG(mode)) return FileType::regular;
  if (S_ISDIR(mode)) return FileType::directory;
  if (S_ISLNK(mode)) return FileType::symlink;
  return FileType::other;
}

// Mode changes go through a descriptor opened without following a link, so a link planted at
// the path can never redirect them to another file.
Descriptor openEntry(const fs::path& path) {
  return Descriptor(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
}

class LinuxFileSystem final : public FileSystem {
 public:
  Result<std::string> readFile(const fs::path& path) override {
    Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid()) return fail(lastError("open", path));
    // Read straight into a string of the file's size, with room for an edit that adds a little:
    // large hosts files are common, and growing the string as the bytes come would copy them
    // over and over. The size is a first guess; a file that changes meanwhile is still read to
    // its end.
    struct stat info {};
    const auto expected = ::fstat(file.get(), &info) == 0 && info.st_size > 0
                              ? static_cast<std::size_t>(info.st_size)
                              : 0;
    std::string bytes;
    bytes.reserve(expected + kEditRoom);
    bytes.resize_and_overwrite(expected + 1, [](char*, std::size_t size) { return size; });
    std::size_t filled = 0;
    for (;;) {
      if (filled == bytes.size()) {
        bytes.resize_and_overwrite(bytes.size() * 2, [](char*, std::size_t size) { return size; });
      }
      const auto got = ::read(file.get(), bytes.data() + filled, bytes.size() - filled);
      if (got < 0) {
        if (errno == EINTR) continue;
        return fail(lastError("read", path));
      }
      if (got == 0) break;
      filled += static_cast<std::size_t>(got);
    }
    bytes.resize(filled);
    return bytes;
  }

  bool exists(const fs::path& path) override {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
  }

  Result<FileAttributes> attributes(const fs::path& path) override {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return fail(lastError("lstat", path));
    return FileAttributes{.type = typeOf(info.st_mode),
                          .mode = static_cast<std::uint32_t>(info.st_mode & 07777),
                          .owner = info.st_uid,
                          .group = info.st_gid};
  }

  Result<void> createDirectory(const fs::path& path, std::uint32_t mode) override {
    if (::mkdir(path.c_str(), mode) != 0) return fail(lastError("mkdir", path));
    // The umask may have taken bits away; the caller asked for exactly `mode`.
    return setMode(path, mode);
  }

  Result<void> writeNewFile(const fs::path& path, std::string_view bytes) override {
    Descriptor file(
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file.valid()) return fail(lastError("create", path));
    if (auto written = writeAll(file.get(), bytes, path); !written) return written;
    return closeChecked(file, path);
  }

  Result<void> setAttributes(const fs::path& path, std::uint32_t mode, std::uint32_t owner,
                             std::uint32_t group) override {
    Descriptor file = openEntry(path);
    if (!file.valid()) return fail(lastError("open", path));
    // Owner first: changing it clears set-user-ID and set-group-ID bits that the mode may hold.
    if (::fchown(file.get(), owner, group) != 0) return fail(lastError("chown", path));
    if (::fchmod(file.get(), mode) != 0) return fail(lastError("chmod", path));
    return closeChecked(file, path);
  }

  Result<void> setMode(const fs::path& path, std::uint32_t mode) override {
    Descriptor file = openEntry(path);
    if (!file.valid()) return fail(lastError("open", path));
    if (::fchmod(file.get(), mode) != 0) return fail(lastError("chmod", path));
    return closeChecked(file, path);
  }

  Result<void> syncFile(const fs::path& path) override {
    // Write access is not needed for fsync, and a service without CAP_DAC_OVERRIDE would not
    // get it once the file is read-only or belongs to another user.
    Descriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file.valid()) return fail(lastError("open", path));
    if (::fsync(file.get()) != 0) return fail(lastError("fsync", path));
    return closeChecked(file, path);
  }

  Result<void> rename(const fs::path& from, const fs::path& to) override {
    if (::rename(from.c_str(), to.c_str()) != 0) {
      return fail(posixError(errno, "rename " + from.string() + " to " + to.string()));
    }
    return {};
  }

  Result<void> remove(const fs::path& path) override {
    if (::remove(path.c_str()) != 0) return fail(lastError("remove", path));
    return {};
  }

  Result<void> syncDirectory(const fs::path& directory) override {
    Descriptor handle(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!handle.valid()) return fail(lastError("open", directory));
    if (::fsync(handle.get()) != 0) return fail(lastError("fsync", directory));
    return closeChecked(handle, directory);
  }

  Result<void> replaceAtomically(const fs::path& path, std::string_view bytes,
                                 std::uint32_t mode) override {
    const auto directory = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    const auto temporary = directory / ("." + path.filename().string() + "." + randomUuid());
    auto replaced = writeSyncedAndRename(temporary, path, bytes, mode);
    if (!replaced) {
      ::unlink(temporary.c_str());
      return replaced;
    }
    return syncDirectory(directory);
  }

 private:
  // The mode is set before the rename: once the new file is in place, nothing but the
  // directory sync may still fail.
  Result<void> writeSyncedAndRename(const fs::path& temporary, const fs::path& path,
                                    std::string_view bytes, std::uint32_t mode) {
    Descriptor file(
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file.valid()) return fail(lastError("create", temporary));
    if (auto written = writeAll(file.get(), bytes, temporary); !written) return written;
    if (::fchmod(file.get(), mode) != 0) return fail(lastError("chmod", temporary));
    if (::fsync(file.get()) != 0) return fail(lastError("fsync", temporary));
    if (auto closed = closeChecked(file, temporary); !closed) return closed;
    return rename(temporary, path);
  }
};

}  // namespace

std::shared_ptr<FileSystem> makeLinuxFileSystem() {
  return std::make_shared<LinuxFileSystem>();
}

}  // namespace kolvex::platform
