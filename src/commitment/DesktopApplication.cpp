#include "commitment/DesktopApplication.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include "commitment/InterpreterArguments.hpp"
#include "commitment/LauncherArguments.hpp"
#include "commitment/SharedPrograms.hpp"
#include "commitment/WineProgram.hpp"
#include "common/Utf8.hpp"

namespace kolvex::DesktopApplication {
namespace {

constexpr std::size_t kMaxIdBytes = 255;
constexpr std::string_view kDesktopExtension = ".desktop";

// No control characters, which could break a line of the journal, and no "/", which a file
// name below a folder turns into "-".
bool isIdByte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte >= 0x20 && byte != 0x7F && c != '/';
}

bool isEnvironmentAssignment(std::string_view word) {
  const auto equals = word.find('=');
  return equals != std::string_view::npos && equals > 0;
}

// The script an interpreter entry runs, resolved: an absolute one as it is, a relative one in
// the entry's Path folder.
std::optional<std::filesystem::path> entryScript(const platform::DesktopEntryReader& reader,
                                                 const platform::DesktopEntry& entry,
                                                 const std::string& script) {
  if (script.starts_with('/')) return reader.regularFile(script);
  if (!entry.workingDirectory || !entry.workingDirectory->starts_with('/')) return std::nullopt;
  return reader.regularFile(std::filesystem::path(*entry.workingDirectory) / script);
}

// What the interpreter that `exec` starts at `word` runs.
void addInterpreted(const platform::DesktopEntryReader& reader, const platform::DesktopEntry& entry,
                    const std::filesystem::path& program, std::vector<std::string> words,
                    Target& target) {
  using namespace InterpreterArguments;
  const Script script = scriptOf(familyOf(program.string()), words);
  if (script.kind == Kind::file) target.script = entryScript(reader, entry, script.value);
  if (script.kind == Kind::module && !script.value.empty()) target.module = script.value;
}

// What a shared runtime or store launcher is told to run: the file, or the Steam game.
void addLaunched(const platform::DesktopEntryReader& reader, const platform::DesktopEntry& entry,
                 std::uint32_t user, const std::filesystem::path& program,
                 const std::vector<std::string>& words, Target& target) {
  using namespace LauncherArguments;
  const Launcher launcher = launcherOf(program.string());
  if (launcher == Launcher::steam) target.steamGame = steamGame(words);
  if (auto file = launchedFile(launcher, words)) {
    if (launcher == Launcher::wine) file = WineProgram::fileOf(reader, entry.exec, user, *file);
    target.launched = entryScript(reader, entry, *file);
    // An app folder is known by the file of the app in it.
    for (const std::string_view name : kAppFolderFiles) {
      if (target.launched || launcher != Launcher::electron) break;
      target.launched = entryScript(reader, entry, *file + "/" + std::string(name));
    }
  }
  target.appImage = isAppImage(program.string());
}

std::optional<Target> nativeTarget(const platform::DesktopEntryReader& reader,
                                   const platform::DesktopEntry& entry, std::uint32_t user,
                                   Target target) {
  const auto word = programWord(entry.exec);
  if (!word) return std::nullopt;
  const auto program = reader.findProgram(*word, user);
  if (!program) return std::nullopt;
  const auto at = std::find(entry.exec.begin(), entry.exec.end(), *word);
  target.runs = *program;
  target.arguments.assign(at + 1, entry.exec.end());
  addLaunched(reader, entry, user, *program, std::vector<std::string>(at, entry.exec.end()),
              target);
  if (SharedPrograms::isInterpreter(program->string())) {
    addInterpreted(reader, entry, *program, std::vector<std::string>(at, entry.exec.end()), target);
    return target;
  }
  if (SharedPrograms::isShared(program->string())) return target;
  target.program = *program;
  if (reader.isScript(*program)) target.script = *program;
  return target;
}

// A web app: the browser runs it, told apart only by an argument.
bool namesWebApp(const std::vector<std::string>& arguments) {
  return std::any_of(arguments.begin(), arguments.end(), [](const std::string& word) {
    return word.starts_with("--app-id=") || word.starts_with("--app=");
  });
}

}  // namespace

bool hasDesktopExtension(std::string_view path) {
  return path.size() > kDesktopExtension.size() && path.ends_with(kDesktopExtension);
}

bool isDesktopFileId(std::string_view id) {
  return !id.empty() && id.size() <= kMaxIdBytes && std::all_of(id.begin(), id.end(), isIdByte) &&
         decodeUtf8Lossy(id) == id;
}

std::optional<std::string> desktopFileId(const std::filesystem::path& path,
                                         const std::filesystem::path& directory) {
  const std::string below = path.lexically_normal().lexically_relative(directory).string();
  if (below.empty() || below == "." || below.starts_with("..") || !hasDesktopExtension(below)) {
    return std::nullopt;
  }
  std::string id = below.substr(0, below.size() - kDesktopExtension.size());
  std::replace(id.begin(), id.end(), '/', '-');
  return id;
}

bool liesIn(const std::filesystem::path& path,
            const std::vector<std::filesystem::path>& directories) {
  const std::string normal = path.lexically_normal().string();
  return std::any_of(directories.begin(), directories.end(), [&](const auto& directory) {
    const std::string prefix = directory.lexically_normal().string() + "/";
    return normal.size() > prefix.size() && normal.starts_with(prefix);
  });
}

std::optional<std::string> programWord(const std::vector<std::string>& exec) {
  if (exec.empty()) return std::nullopt;
  if (exec.front().substr(exec.front().rfind('/') + 1) != "env") return exec.front();
  for (std::size_t at = 1; at < exec.size(); ++at) {
    const std::string& word = exec[at];
    if (word.starts_with('-') || isEnvironmentAssignment(word)) continue;
    return word;
  }
  return std::nullopt;
}

std::optional<Target> targetOf(const platform::DesktopEntryReader& reader,
                               const platform::DesktopEntry& entry, std::uint32_t user) {
  Target target;
  target.desktopId = entry.desktopId;
  if (entry.flatpakId) {
    if (!reader.isFlatpakInstalled(*entry.flatpakId, user)) return std::nullopt;
    target.flatpakId = entry.flatpakId;
    return target;
  }
  if (entry.snapName) {
    if (!reader.isSnapInstalled(*entry.snapName)) return std::nullopt;
    target.snapName = entry.snapName;
    return target;
  }
  return nativeTarget(reader, entry, user, std::move(target));
}

// Whether another entry runs the same program with other arguments: the program is then not
// this application's own, and closing it would close the others too.
bool isSharedWithOthers(const platform::DesktopEntryReader& reader,
                        const std::vector<platform::DesktopEntry>& catalogue, const Target& target,
                        std::uint32_t user) {
  if (namesWebApp(target.arguments)) return true;
  for (const auto& other : catalogue) {
    if (other.desktopId == target.desktopId) continue;
    const auto word = programWord(other.exec);
    if (!word || reader.findProgram(*word, user) != target.program) continue;
    const auto at = std::find(other.exec.begin(), other.exec.end(), *word);
    if (!std::equal(at + 1, other.exec.end(), target.arguments.begin(), target.arguments.end())) {
      return true;
    }
  }
  return false;
}

}  // namespace kolvex::DesktopApplication
