#include "enforcement/DesktopMatcher.hpp"

#include <algorithm>
#include <filesystem>

#include "commitment/DesktopApplication.hpp"
#include "commitment/FocusApplicationPolicy.hpp"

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

std::string_view directoryOf(std::string_view path) {
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  return path.substr(0, slash == 0 ? 1 : slash);
}

}  // namespace

void DesktopMatcher::prepare(const platform::DesktopEntryReader& reader,
                             const std::vector<FocusApplication>& applications,
                             std::uint32_t owner) {
  std::vector<std::string> paths = desktopPaths(applications);
  if (paths == preparedFor_ && owner == preparedOwner_) return;
  clear();
  preparedFor_ = std::move(paths);
  preparedOwner_ = owner;
  for (const FocusApplication& application : applications) {
    if (!DesktopApplication::hasDesktopExtension(application.path)) continue;
    // The identifier was checked against the entry at the start; it names the unit even
    // when the entry has gone since.
    desktopIds_.insert(application.bundleIdentifier);
    const auto entry = reader.read(application.path, owner);
    if (!entry) continue;
    const auto target = DesktopApplication::targetOf(reader, *entry, owner);
    if (!target) continue;
    if (target->flatpakId) desktopIds_.insert(*target->flatpakId);
    if (target->snapName) snaps_.insert(*target->snapName);
    if (target->program) programs_.insert(target->program->string());
    if (target->programDirectory) programDirectories_.insert(target->programDirectory->string());
    if (target->script) scripts_.insert(target->script->string());
  }
  if (!desktopIds_.empty()) addProtectedPrograms(reader, owner);
}

void DesktopMatcher::addProtectedPrograms(const platform::DesktopEntryReader& reader,
                                          std::uint32_t owner) {
  // Only the system's entries: those are what the desktop itself runs.
  const auto directories = reader.applicationDirectories(0);
  for (const std::string& id : FocusApplicationPolicy::protectedBundleIdentifiers()) {
    for (const auto& directory : directories) {
      const auto entry = reader.read(directory / (id + ".desktop"), owner);
      if (!entry) continue;
      const auto word = DesktopApplication::programWord(entry->exec);
      const auto program = word ? reader.findProgram(*word) : std::nullopt;
      if (program && !DesktopApplication::isSharedProgram(program->string())) {
        protectedPrograms_.insert(program->string());
      }
    }
  }
}

void DesktopMatcher::clear() {
  preparedFor_.clear();
  preparedOwner_ = 0;
  desktopIds_.clear();
  snaps_.clear();
  programs_.clear();
  programDirectories_.clear();
  scripts_.clear();
  protectedPrograms_.clear();
}

bool DesktopMatcher::isProtectedExecutable(std::string_view executable) const {
  return FocusApplicationPolicy::isProtectedLocation(executable) ||
         protectedPrograms_.contains(std::string(executable));
}

bool DesktopMatcher::matches(platform::ProcessTable& processes, int pid,
                             std::string_view executable) const {
  if (!active() || isProtectedExecutable(executable)) return false;
  const std::string path(executable);
  if (programs_.contains(path) ||
      programDirectories_.contains(std::string(directoryOf(executable)))) {
    return true;
  }
  if (const auto unit = processes.unitApplications(pid)) {
    if (unit->snap && snaps_.contains(*unit->snap)) return true;
    if (std::any_of(unit->desktopIds.begin(), unit->desktopIds.end(),
                    [this](const std::string& id) { return desktopIds_.contains(id); })) {
      return true;
    }
  }
  // A script runs in its interpreter's process; any other process is spared reading its
  // arguments.
  if (scripts_.empty() || !DesktopApplication::isInterpreter(executable)) return false;
  const auto arguments = processes.arguments(pid);
  if (!arguments) return false;
  const auto script = DesktopApplication::scriptArgument(*arguments);
  return script && scripts_.contains(std::filesystem::path(*script).lexically_normal().string());
}

}  // namespace kolvex
