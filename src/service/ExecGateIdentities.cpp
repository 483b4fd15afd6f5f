/*
 * Turns the applications of a running block into the device and inode pairs of their programs,
 * following a desktop entry or a bundle to an executable path. An application that cannot be
 * resolved is skipped without failing the rest. A set left empty becomes null, the same answer as
 * for no block, so callers have one case to test.
 */
#include "service/ExecGateIdentities.hpp"

#include <sys/stat.h>

#include "commitment/DesktopApplication.hpp"

namespace kolvex {
namespace {

std::optional<std::filesystem::path> programOf(const FocusApplication& application,
                                               std::uint32_t owner,
                                               const platform::Platform& platform) {
  if (DesktopApplication::hasDesktopExtension(application.path)) {
    if (!platform.desktopEntries) return std::nullopt;
    const auto entry = platform.desktopEntries->read(application.path, owner);
    if (!entry) return std::nullopt;
    const auto target = DesktopApplication::targetOf(*platform.desktopEntries, *entry, owner);
    return target ? target->program : std::nullopt;
  }
  const auto bundle = platform.bundles->open(application.path);
  return bundle ? bundle->executable : std::nullopt;
}

}  // namespace

std::shared_ptr<const platform::ProgramIdentities> execGateIdentities(
    const std::optional<BlockState>& state, double now, const platform::Platform& platform) {
  // The end is exclusive: a block until 100 is in force at 99.9 and over at 100.
  if (!state || state->commitment.until <= now || state->owner == 0) return nullptr;
  auto identities = std::make_shared<platform::ProgramIdentities>();
  identities->owner = state->owner;
  for (const FocusApplication& application : state->commitment.applications) {
    const auto program = programOf(application, state->owner, platform);
    struct stat status {};
    // stat follows symbolic links, so the file a link leads to is the one identified.
    if (!program || ::stat(program->c_str(), &status) != 0 || !S_ISREG(status.st_mode)) continue;
    identities->files.insert(
        {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)});
  }
  if (identities->empty()) return nullptr;
  return identities;
}

bool sameIdentities(const platform::ProgramIdentities* a, const platform::ProgramIdentities* b) {
  // Two nulls are equal; null never equals a set, even an empty one.
  if (a == nullptr || b == nullptr) return a == b;
  return a->owner == b->owner && a->files == b->files && a->contents == b->contents &&
         a->sizes == b->sizes;
}

}  // namespace kolvex
