#include "commitment/DesktopApplication.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace kolvex::DesktopApplication {
namespace {

constexpr std::size_t kMaxIdBytes = 255;
constexpr std::string_view kDesktopExtension = ".desktop";

// Programs that start other programs. Matching on one would close every application that
// uses it, so an entry that runs one is told apart by its scope or its script instead.
constexpr std::array<std::string_view, 12> kShells = {
    "sh", "bash", "dash", "zsh", "ksh", "mksh", "fish", "csh", "tcsh", "busybox", "rbash", "ash"};
constexpr std::array<std::string_view, 20> kInterpreters = {
    "python", "pypy", "perl", "node",     "nodejs", "java",   "ruby",  "php",     "lua",   "luajit",
    "tclsh",  "wish", "gjs",  "electron", "mono",   "dotnet", "guile", "Rscript", "julia", "wine"};
constexpr std::array<std::string_view, 14> kLaunchers = {
    "flatpak",    "snap",     "gtk-launch", "xdg-open", "env",   "gio",    "kioclient",
    "kioclient5", "exo-open", "sudo",       "pkexec",   "nohup", "setsid", "steam"};

constexpr std::array<std::string_view, 11> kSharedDirectories = {
    "/usr/bin",        "/bin",       "/usr/sbin",        "/sbin",        "/usr/local/bin",
    "/usr/local/sbin", "/usr/games", "/usr/local/games", "/usr/libexec", "/usr/lib",
    "/snap/bin"};

// The file name without trailing version digits and dots: "python3.11" -> "python".
std::string_view programStem(std::string_view path) {
  std::string_view name = path.substr(path.rfind('/') + 1);
  while (!name.empty() &&
         (std::isdigit(static_cast<unsigned char>(name.back())) != 0 || name.back() == '.')) {
    name.remove_suffix(1);
  }
  return name;
}

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

bool isIdByte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

bool isEnvironmentAssignment(std::string_view word) {
  const auto equals = word.find('=');
  return equals != std::string_view::npos && equals > 0;
}

// The script an interpreter entry runs, resolved; nothing when the word after the interpreter
// is no file.
std::optional<std::filesystem::path> entryScript(const platform::DesktopEntryReader& reader,
                                                 const std::vector<std::string>& exec,
                                                 const std::string& word) {
  const auto program = std::find(exec.begin(), exec.end(), word);
  const auto script = scriptArgument(std::vector<std::string>(program, exec.end()));
  if (!script || !script->starts_with('/')) return std::nullopt;
  return reader.regularFile(*script);
}

std::optional<Target> nativeTarget(const platform::DesktopEntryReader& reader,
                                   const platform::DesktopEntry& entry, Target target) {
  const auto word = programWord(entry.exec);
  if (!word) return std::nullopt;
  const auto program = reader.findProgram(*word);
  if (!program) return std::nullopt;
  if (isSharedProgram(*word) || isSharedProgram(program->string())) {
    if (isInterpreter(*word) || isInterpreter(program->string())) {
      target.script = entryScript(reader, entry.exec, *word);
    }
    return target;
  }
  target.program = *program;
  if (!isSharedDirectory(program->parent_path())) target.programDirectory = program->parent_path();
  if (reader.isScript(*program)) target.script = *program;
  return target;
}

}  // namespace

bool hasDesktopExtension(std::string_view path) {
  return path.size() > kDesktopExtension.size() && path.ends_with(kDesktopExtension);
}

bool isDesktopFileId(std::string_view id) {
  return !id.empty() && id.size() <= kMaxIdBytes && std::all_of(id.begin(), id.end(), isIdByte);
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

bool isInterpreter(std::string_view path) {
  const std::string_view stem = programStem(path);
  return contains(kShells, stem) || contains(kInterpreters, stem);
}

bool isSharedProgram(std::string_view path) {
  return isInterpreter(path) || contains(kLaunchers, path.substr(path.rfind('/') + 1));
}

bool isSharedDirectory(const std::filesystem::path& directory) {
  std::string text = directory.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  // A user's own program folder is as shared as the system's.
  return text.empty() || text == "/" || contains(kSharedDirectories, text) ||
         text.ends_with("/flatpak/exports/bin") || text.ends_with("/.local/bin");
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

std::optional<std::string> scriptArgument(const std::vector<std::string>& arguments) {
  for (std::size_t at = 1; at < arguments.size(); ++at) {
    const std::string& word = arguments[at];
    if (word == "--")
      return at + 1 < arguments.size() ? std::optional(arguments[at + 1]) : std::nullopt;
    if (!word.starts_with('-')) return word;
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
  return nativeTarget(reader, entry, std::move(target));
}

}  // namespace kolvex::DesktopApplication
