// What the matcher learns of a block's entries before it looks at any process: their programs,
// scripts, sandboxes and launchers, what other entries and the system run, and the folders that
// are the apps' own. The matching itself is in DesktopMatcher.cpp.
#include "enforcement/DesktopMatcher.hpp"

#include <algorithm>
#include <filesystem>

#include "commitment/DesktopApplication.hpp"
#include "commitment/FocusApplicationPolicy.hpp"
#include "commitment/SharedPrograms.hpp"

namespace kolvex {
namespace {

std::vector<std::string> desktopPaths(const std::vector<FocusApplication>& applications) {
  std::vector<std::string> paths;
  for (const FocusApplication& application : applications) {
    if (DesktopApplication::hasDesktopExtension(application.path)) {
      paths.push_back(application.path);
    }
  }
  return paths;
}

}  // namespace

DesktopMatcher::DesktopMatcher(const platform::ContentDigester* digester)
    : identities_(digester), interpreters_(digester) {}

void DesktopMatcher::prepare(const platform::DesktopEntryReader& reader,
                             const std::vector<FocusApplication>& applications, std::uint32_t owner,
                             std::vector<platform::UidRange> subordinate) {
  std::vector<std::string> paths = desktopPaths(applications);
  if (paths == preparedFor_ && owner == preparedOwner_) return;
  clear();
  preparedFor_ = std::move(paths);
  preparedOwner_ = owner;
  controlled_ = platform::ControlledUids{.owner = owner, .subordinate = subordinate};
  reader_ = &reader;
  identities_.reset(owner, std::move(subordinate));
  if (preparedFor_.empty()) return;
  catalogue_ = reader.catalogue(owner);
  home_ = reader.homeOf(owner);
  for (const FocusApplication& application : applications) {
    if (DesktopApplication::hasDesktopExtension(application.path)) {
      // The identifier was checked against the entry at the start; it names the unit even
      // when the entry has gone since.
      desktopIds_.insert(application.bundleIdentifier);
    }
  }
  // What is not the block's own, before its own programs are taken: a content they share
  // with one of these is no identity.
  addOtherPrograms(reader, owner);
  for (const auto& program : reader.systemPrograms()) foreign_.add(program.path, program.version);
  for (const FocusApplication& application : applications) {
    if (DesktopApplication::hasDesktopExtension(application.path)) {
      addEntry(reader, application, owner);
    }
  }
  for (const auto& folder : launchers_.steamFolders()) addAppFolder(folder + "/");
  interpreters_.prepare(reader);
  addProtectedPrograms(reader, owner);
  catalogue_.clear();
}

void DesktopMatcher::addEntry(const platform::DesktopEntryReader& reader,
                              const FocusApplication& application, std::uint32_t owner) {
  const auto entry = reader.read(application.path, owner);
  if (!entry) return;
  const auto target = DesktopApplication::targetOf(reader, *entry, owner);
  if (!target) {
    // A program on the owner's FUSE mount is never looked up or read (a start refuses such an
    // entry; it can have moved there since): it is known only as lying there, and the owner's
    // programs on their FUSE mounts are closed while this block lasts.
    const auto word = DesktopApplication::programWord(entry->exec);
    const auto mounter = word ? reader.programFuseMounter(*word, owner) : std::nullopt;
    if (mounter && controlled_.controls(*mounter)) ownFuseProgram_ = true;
    return;
  }
  if (target->flatpakId) flatpaks_.insert(*target->flatpakId);
  if (target->snapName) snaps_.insert(*target->snapName);
  if (target->module) modules_.insert(*target->module);
  launchers_.add(reader, *target, owner);
  // A program that other entries run too belongs to none of them; the entry was refused at the
  // start, and its unit alone tells its processes apart.
  const bool ownProgram = target->program && !DesktopApplication::isSharedWithOthers(
                                                 reader, catalogue_, *target, owner);
  for (const auto& file :
       {ownProgram ? target->program : std::nullopt, target->script, target->launched}) {
    if (!file || SharedPrograms::isShared(file->string())) continue;
    addIdentity(reader, *file, application.name);
  }
}

void DesktopMatcher::addIdentity(const platform::DesktopEntryReader& reader,
                                 const std::filesystem::path& path, const std::string& name) {
  const auto opened = reader.open(path);
  if (!opened) return;
  const bool shared = foreign_.shares(reader, *opened, identities_);
  identities_.add(*opened, shared ? ProgramIdentityStore::By::fileOnly
                                  : ProgramIdentityStore::By::fileAndContent);
  if (shared && std::find(knownByFileAlone_.begin(), knownByFileAlone_.end(), name) ==
                    knownByFileAlone_.end()) {
    knownByFileAlone_.push_back(name);
  }
  addAppFolder(path);
}

void DesktopMatcher::addAppFolder(const std::filesystem::path& file) {
  // A folder of commands holds every kind of program: none of them is the app's for that.
  if (SharedPrograms::isSystemCommand(file.string())) return;
  const std::string folder = file.parent_path().string();
  if (folder.empty() || folder == "/") return;
  if (home_ && (folder == home_->string() || folder == (*home_ / ".local" / "bin").string() ||
                folder == (*home_ / "bin").string())) {
    return;
  }
  if (std::find(appFolders_.begin(), appFolders_.end(), folder) == appFolders_.end()) {
    appFolders_.push_back(folder);
  }
}

bool DesktopMatcher::inAppFolder(const std::optional<std::string>& path) const {
  return path && std::any_of(appFolders_.begin(), appFolders_.end(), [&path](const auto& folder) {
           return path->size() > folder.size() && path->starts_with(folder) &&
                  (*path)[folder.size()] == '/';
         });
}

void DesktopMatcher::addProtectedPrograms(const platform::DesktopEntryReader& reader,
                                          std::uint32_t owner) {
  // Only the system's entries: those are what the desktop itself runs.
  const auto directories = reader.applicationDirectories(0);
  for (const std::string& id : FocusApplicationPolicy::protectedBundleIdentifiers()) {
    for (const auto& directory : directories) {
      const auto entry = reader.read(directory / (id + ".desktop"), owner);
      if (!entry) continue;
      // On the system's search path alone: a program of the user's own folders is no program
      // of the desktop's.
      const auto word = DesktopApplication::programWord(entry->exec);
      const auto program = word ? reader.findProgram(*word, 0) : std::nullopt;
      if (program && !SharedPrograms::isShared(program->string())) {
        protectedPrograms_.insert(program->string());
      }
    }
  }
}

void DesktopMatcher::addOtherPrograms(const platform::DesktopEntryReader& reader,
                                      std::uint32_t owner) {
  for (const auto& entry : catalogue_) {
    if (desktopIds_.contains(entry.desktopId)) continue;
    const auto word = DesktopApplication::programWord(entry.exec);
    const auto program = word ? reader.findProgram(*word, owner) : std::nullopt;
    if (!program) continue;
    if (const auto opened = reader.open(*program)) {
      otherPrograms_.insert(opened->version().file);
      foreign_.add(*program, opened->version());
    }
  }
}

void DesktopMatcher::clear() {
  preparedFor_.clear();
  preparedOwner_ = 0;
  desktopIds_.clear();
  flatpaks_.clear();
  snaps_.clear();
  modules_.clear();
  identities_.clear();
  interpreters_.clear();
  controlled_ = {};
  protectedPrograms_.clear();
  otherPrograms_.clear();
  reader_ = nullptr;
  launchers_.clear();
  foreign_.clear();
  appFolders_.clear();
  scopesAsked_.clear();
  knownByFileAlone_.clear();
  home_.reset();
  ownFuseProgram_ = false;
}

}  // namespace kolvex
