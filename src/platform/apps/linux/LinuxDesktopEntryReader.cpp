#include "platform/apps/linux/LinuxDesktopEntryReader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "platform/apps/linux/DesktopEntryKeys.hpp"
#include "platform/process/linux/ProcessFiles.hpp"
#include "platform/system/Descriptor.hpp"
#include "platform/system/RegularFile.hpp"
#include "platform/system/linux/FileVersionOf.hpp"

namespace kolvex::platform {
namespace {

// Far above any real entry (a few KiB; one translated into a hundred languages some tens of
// KiB); a bigger file is refused before a byte of it is read. Parsing an entry costs many times
// its size, and a menu may hold thousands.
constexpr std::size_t kMaxEntryBytes = 256 * 1024;
constexpr std::string_view kDesktopExtension = ".desktop";
// Entries read for the catalogue, and how deep below an applications folder: a desktop has a
// few hundred, one or two folders deep; a user's folder filled beyond that is not read further.
constexpr std::size_t kMaxCatalogueEntries = 4096;
constexpr int kMaxCatalogueDepth = 3;
// A system holds a few thousand programs in its folders of programs.
constexpr std::size_t kMaxSystemPrograms = 32768;

// A name used as one path component under an installation root.
bool isPlainName(std::string_view name) {
  return !name.empty() && name.size() <= 255 && name != "." && name != ".." &&
         std::all_of(name.begin(), name.end(), [](char c) {
           return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                  c == '-' || c == '.' || c == '_';
         });
}

// Every link resolved, as std::filesystem::canonical would, but never by a lookup inside a FUSE
// mount that a user runs: its server may never answer, and the service's queue would wait on
// it. What lies on such a mount is treated as not there: an entry there, or one whose program
// is there, is no available app at a start (the service cannot read what it would block), and
// is known at a recovery by what else it names.
// `status`, when given, is what the path named as it was found.
std::optional<std::filesystem::path> resolvedPath(const std::filesystem::path& path,
                                                  struct stat* status = nullptr) {
  std::error_code error;
  const auto absolute = std::filesystem::absolute(path, error);
  if (error) return std::nullopt;
  auto own = processfiles::resolveOwn(absolute.string());
  if (!own.resolved) return std::nullopt;
  if (status != nullptr) *status = own.status;
  return std::filesystem::path(std::move(*own.resolved));
}

bool lies(const std::filesystem::path& path, const std::filesystem::path& directory) {
  const std::string prefix = directory.lexically_normal().string() + "/";
  const std::string text = path.string();
  return text.size() > prefix.size() && text.starts_with(prefix);
}

// The bytes of the entry, opened without blocking and without following a final link; only a
// regular file of `user` or root, of at most kMaxEntryBytes.
std::optional<std::string> entryBytes(const std::filesystem::path& path, std::uint32_t user) {
  auto file = processfiles::readOwnRegular(path.string(), kMaxEntryBytes);
  if (!file || (file->owner != 0 && file->owner != user)) return std::nullopt;
  return std::move(file->bytes);
}

class LinuxDesktopEntryReader final : public DesktopEntryReader {
 public:
  explicit LinuxDesktopEntryReader(DesktopLocations locations) : locations_(std::move(locations)) {}

  std::vector<std::filesystem::path> applicationDirectories(std::uint32_t user) const override {
    std::vector<std::filesystem::path> directories = locations_.systemDirectories;
    // The home itself may be a link an administrator made; below it the user decides
    // everything, so nothing there is resolved.
    if (const auto home = resolvedHome(user)) {
      for (const auto& below : locations_.homeDirectories) directories.push_back(*home / below);
    }
    return directories;
  }

  std::optional<DesktopEntry> read(const std::filesystem::path& path,
                                   std::uint32_t user) const override {
    const auto directories = applicationDirectories(user);
    const auto resolved = resolvedPath(path);
    if (!resolved) return std::nullopt;
    const auto directory = std::find_if(directories.begin(), directories.end(), [&](const auto& d) {
      return lies(path.lexically_normal(), d);
    });
    if (directory == directories.end() ||
        std::none_of(directories.begin(), directories.end(),
                     [&](const auto& d) { return lies(*resolved, d); })) {
      return std::nullopt;
    }
    const auto bytes = entryBytes(*resolved, user);
    if (!bytes) return std::nullopt;
    // A program on a user's FUSE mount is installed as far as the service can tell: the mount
    // is not looked into. The entry is then an application whose program is not found.
    auto entry = parseDesktopEntry(*bytes, [this, user](std::string_view program) {
      return findProgram(program, user).has_value() ||
             programFuseMounter(program, user).has_value();
    });
    if (!entry) return std::nullopt;
    std::string id = path.lexically_normal().lexically_relative(*directory).string();
    if (!id.ends_with(kDesktopExtension)) return std::nullopt;
    id.resize(id.size() - kDesktopExtension.size());
    std::replace(id.begin(), id.end(), '/', '-');
    entry->desktopId = std::move(id);
    return entry;
  }

  std::optional<std::filesystem::path> findProgram(std::string_view word,
                                                   std::uint32_t user) const override {
    if (word.empty()) return std::nullopt;
    if (word.find('/') != std::string_view::npos) {
      if (!word.starts_with('/')) return std::nullopt;
      return executable(std::filesystem::path(word));
    }
    if (const auto home = user != 0 ? resolvedHome(user) : std::nullopt) {
      for (const auto& below : locations_.homeSearchPath) {
        if (auto found = executable(*home / below / word)) return found;
      }
    }
    for (const auto& directory : locations_.searchPath) {
      if (auto found = executable(directory / word)) return found;
    }
    return std::nullopt;
  }

  std::optional<std::uint32_t> programFuseMounter(std::string_view word,
                                                  std::uint32_t user) const override {
    if (word.empty() || findProgram(word, user)) return std::nullopt;
    const auto mounter = [](const std::filesystem::path& path) {
      std::error_code error;
      const auto absolute = std::filesystem::absolute(path, error);
      return error ? std::nullopt : processfiles::resolveOwn(absolute.string()).fuseMounter;
    };
    if (word.find('/') != std::string_view::npos) {
      return word.starts_with('/') ? mounter(std::filesystem::path(word)) : std::nullopt;
    }
    std::vector<std::filesystem::path> folders;
    if (const auto home = user != 0 ? resolvedHome(user) : std::nullopt) {
      for (const auto& below : locations_.homeSearchPath) folders.push_back(*home / below);
    }
    folders.insert(folders.end(), locations_.searchPath.begin(), locations_.searchPath.end());
    for (const auto& folder : folders) {
      if (const auto found = mounter(folder / word)) return found;
    }
    return std::nullopt;
  }

  std::optional<std::filesystem::path> regularFile(
      const std::filesystem::path& path) const override {
    struct stat status {};
    const auto resolved = resolvedPath(path, &status);
    if (!resolved || !S_ISREG(status.st_mode)) {
      return std::nullopt;
    }
    return resolved;
  }

  bool isScript(const std::filesystem::path& path) const override {
    // The file its lookup found, opened through that lookup's descriptor: no link followed in
    // its last component, no user's FUSE mount on the way, only a regular file, no waiting.
    if (!path.is_absolute()) return false;
    const auto file = processfiles::openOwnRegularNoFollow(path.string());
    char start[2] = {};
    return file && file->readable() && ::read(file->descriptor(), start, 2) == 2 &&
           start[0] == '#' && start[1] == '!';
  }

  std::optional<OpenedFile> open(const std::filesystem::path& path) const override {
    if (!path.is_absolute()) return std::nullopt;
    return processfiles::openRegular(path.string());
  }

  std::vector<DesktopEntry> catalogue(std::uint32_t user) const override {
    std::vector<DesktopEntry> entries;
    std::size_t seen = 0;
    for (const auto& directory : applicationDirectories(user)) {
      std::error_code error;
      if (!resolvedPath(directory)) continue;
      // Links to folders are not followed: a user's folder could lead anywhere.
      for (auto item = std::filesystem::recursive_directory_iterator(directory, error);
           !error && item != std::filesystem::recursive_directory_iterator();
           item.increment(error)) {
        if (++seen > kMaxCatalogueEntries) return entries;
        // The type comes from the folder's listing, no link followed; a folder is entered only when
        // no user's FUSE server would be asked for it.
        std::error_code typeError;
        if (item.depth() >= kMaxCatalogueDepth ||
            (item->symlink_status(typeError).type() == std::filesystem::file_type::directory &&
             !resolvedPath(item->path()))) {
          item.disable_recursion_pending();
        }
        if (!item->path().string().ends_with(kDesktopExtension)) continue;
        if (auto entry = read(item->path(), user); entry && !entry->hidden) {
          entries.push_back(std::move(*entry));
        }
      }
    }
    return entries;
  }

  std::vector<SystemProgram> systemPrograms() const override {
    std::vector<SystemProgram> programs;
    for (const auto& directory : locations_.searchPath) {
      std::error_code error;
      for (auto item = std::filesystem::directory_iterator(directory, error);
           !error && item != std::filesystem::directory_iterator(); item.increment(error)) {
        if (programs.size() >= kMaxSystemPrograms) return programs;
        struct stat status {};
        if (::stat(item->path().c_str(), &status) != 0 || !S_ISREG(status.st_mode) ||
            (status.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) == 0) {
          continue;
        }
        programs.push_back({.path = item->path(), .version = fileVersionOf(status)});
      }
    }
    return programs;
  }

  std::optional<std::filesystem::path> homeOf(std::uint32_t user) const override {
    return resolvedHome(user);
  }

  std::optional<std::string> readOwnedFile(const std::filesystem::path& path, std::uint32_t user,
                                           std::size_t limit) const override {
    std::error_code error;
    const auto absolute = std::filesystem::absolute(path, error);
    if (error) return std::nullopt;
    auto file = processfiles::readOwnRegular(absolute.string(), limit);
    if (!file || file->owner != user) return std::nullopt;
    return std::move(file->bytes);
  }

  std::optional<std::filesystem::path> ownedFolder(const std::filesystem::path& path,
                                                   std::uint32_t user) const override {
    struct stat status {};
    const auto resolved = resolvedPath(path, &status);
    if (!resolved || !S_ISDIR(status.st_mode) || status.st_uid != user) {
      return std::nullopt;
    }
    return resolved;
  }

  bool isFlatpakInstalled(std::string_view id, std::uint32_t user) const override {
    if (!isPlainName(id)) return false;
    std::vector<std::filesystem::path> installations = locations_.flatpakInstallations;
    if (const auto home = resolvedHome(user)) {
      installations.push_back(*home / locations_.homeFlatpakInstallation);
    }
    return std::any_of(installations.begin(), installations.end(), [id](const auto& root) {
      // An empty folder under the name is no deployment.
      const auto active = root / "app" / id / "current" / "active";
      if (!resolvedPath(active)) return false;
      std::error_code error;
      return std::filesystem::is_directory(active / "files", error) &&
             std::filesystem::is_regular_file(active / "metadata", error);
    });
  }

  bool isSnapInstalled(std::string_view name) const override {
    return isPlainName(name) && resolvedPath(locations_.snapRoot / name / "current").has_value();
  }

 private:
  std::optional<std::filesystem::path> resolvedHome(std::uint32_t user) const {
    const auto home = locations_.homeOf ? locations_.homeOf(user) : std::nullopt;
    return home ? resolvedPath(*home) : std::nullopt;
  }

  static std::optional<std::filesystem::path> executable(const std::filesystem::path& path) {
    struct stat status {};
    const auto resolved = resolvedPath(path, &status);
    if (!resolved || !S_ISREG(status.st_mode) ||
        (status.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) == 0) {
      return std::nullopt;
    }
    return resolved;
  }

  DesktopLocations locations_;
};

}  // namespace

std::shared_ptr<DesktopEntryReader> makeLinuxDesktopEntryReader(DesktopLocations locations) {
  return std::make_shared<LinuxDesktopEntryReader>(std::move(locations));
}

}  // namespace kolvex::platform
