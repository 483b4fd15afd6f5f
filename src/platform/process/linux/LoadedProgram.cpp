#include "platform/process/linux/LoadedProgram.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <vector>

#include "platform/process/LoaderArguments.hpp"
#include "platform/process/linux/ProcDirectory.hpp"
#include "platform/process/linux/ProcText.hpp"
#include "platform/process/linux/ProcessFiles.hpp"
#include "platform/process/linux/UserFuseMounts.hpp"
#include "platform/system/Descriptor.hpp"

namespace kolvex::platform::processfiles {
namespace {

// A process with more mappings than fit is not run through the loader by anyone in earnest;
// the same bound holds a mount table.
constexpr std::size_t kMaxTableBytes = 1024 * 1024;

std::string below(int pid, std::string_view leaf) {
  return std::to_string(pid) + "/" + std::string(leaf);
}

std::optional<std::string> readTable(int proc, const std::string& entry) {
  const Descriptor file(::openat(proc, entry.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!file.valid()) return std::nullopt;
  std::string bytes;
  std::array<char, 65536> chunk;
  while (bytes.size() < kMaxTableBytes) {
    const ssize_t got = ::read(file.get(), chunk.data(), chunk.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    bytes.append(chunk.data(), static_cast<std::size_t>(got));
  }
  return bytes;
}

// The file named as the program in the loader's command line, as the process resolves it.
std::optional<FileKey> namedProgram(int proc, int pid) {
  std::array<char, 8192> buffer;
  const auto text = procdir::readSmallFile(proc, below(pid, "cmdline").c_str(), buffer.data(),
                                           buffer.size(), procdir::FileEnd::emptyRead);
  if (!text || text->empty()) return std::nullopt;
  const auto words = procdir::splitArguments(*text);
  const auto command = loaderCommandOf(words);
  if (!command) return std::nullopt;
  const auto file = openInProcess(proc, pid, words[command->program]);
  if (!file) return std::nullopt;
  return file->version().file;
}

// A mapping on a user's FUSE mount is found without asking its server, and comes first: the
// file the loader's command line names there would be looked up through that server.
std::optional<std::string_view> mappingOnUserFuse(int proc, int pid, std::string_view maps,
                                                  const struct stat& loader) {
  for (const std::string_view range :
       proctext::executableMappings(maps, loader.st_dev, loader.st_ino)) {
    const auto name = proctext::mapFilesName(range);
    if (name && userFuseMounter(proc, below(pid, "map_files/" + *name))) return range;
  }
  return std::nullopt;
}

std::optional<std::string_view> unreadableMapping(int proc, int pid, std::string_view maps,
                                                  const struct stat& loader) {
  for (const std::string_view range :
       proctext::executableMappings(maps, loader.st_dev, loader.st_ino)) {
    const auto name = proctext::mapFilesName(range);
    struct stat status {};
    if (name && ::fstatat(proc, below(pid, "map_files/" + *name).c_str(), &status, 0) != 0 &&
        errno == EACCES) {
      return range;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> loadedProgramEntry(int proc, int pid, const std::string& loaderEntry,
                                              const struct stat& loader) {
  const auto maps = readTable(proc, below(pid, "maps"));
  if (!maps) return std::nullopt;
  std::optional<std::string_view> range = mappingOnUserFuse(proc, pid, *maps, loader);
  if (const auto named = range ? std::nullopt : namedProgram(proc, pid)) {
    range = proctext::executableMappingOf(*maps, named->device, named->inode);
  }
  // The named file cannot be opened, or moved or was replaced since: a mapping the service
  // cannot read (the program on a FUSE mount that admits only its mounter, whatever the layout),
  // else the highest mapping that is not the loader, where the usual layout puts the program.
  if (!range) range = unreadableMapping(proc, pid, *maps, loader);
  if (!range) range = proctext::lastExecutableMapping(*maps, loader.st_dev, loader.st_ino);
  // The loader alone, with no program loaded yet: it is what runs.
  if (!range) return loaderEntry;
  const auto name = proctext::mapFilesName(*range);
  if (!name) return std::nullopt;
  return below(pid, "map_files/" + *name);
}

std::optional<std::uint32_t> unreadableFuseMounter(int proc, int pid, const std::string& entry) {
  if (const auto mounter = userFuseMounter(proc, entry)) return mounter;
  struct stat status {};
  if (::fstatat(proc, entry.c_str(), &status, 0) == 0 || errno != EACCES) return std::nullopt;
  // A FUSE mount that refuses the service still tells a request for no attributes at all its
  // mount, which the process's mount table names.
  struct statx mount {};
  if (::statx(proc, entry.c_str(), 0, 0, &mount) != 0 || (mount.stx_mask & STATX_MNT_ID) == 0) {
    return std::nullopt;
  }
  const auto table = readTable(proc, below(pid, "mountinfo"));
  if (!table) return std::nullopt;
  return proctext::fuseMounterOf(*table, mount.stx_mnt_id);
}

}  // namespace kolvex::platform::processfiles
