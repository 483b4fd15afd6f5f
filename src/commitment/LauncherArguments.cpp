#include "commitment/LauncherArguments.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include "commitment/SharedPrograms.hpp"

namespace kolvex::LauncherArguments {
namespace {

// Steam's application IDs are 32-bit numbers; a shortcut's game ID is a 64-bit one.
constexpr std::size_t kMaxGameDigits = 20;

std::string lowered(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool isGameNumber(std::string_view text) {
  return !text.empty() && text.size() <= kMaxGameDigits &&
         std::all_of(text.begin(), text.end(),
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
}

// Whether `word` is Wine's "start" program, as a name or as the Windows path of start.exe.
bool isWineStart(std::string_view word) {
  const std::string name = lowered(word.substr(word.find_last_of("\\/") + 1));
  return name == "start" || name == "start.exe";
}

// The options of Wine's "start" that take the next word as their value.
bool startOptionTakesValue(const std::string& option) {
  static constexpr std::array<std::string_view, 4> kWithValue = {"/d", "/node", "/affinity",
                                                                 "/machine"};
  return std::find(kWithValue.begin(), kWithValue.end(), option) != kWithValue.end();
}

std::optional<std::string> wineFile(const std::vector<std::string>& arguments) {
  std::size_t at = 1;
  while (at < arguments.size() && arguments[at].starts_with("--")) ++at;
  if (at >= arguments.size()) return std::nullopt;
  if (!isWineStart(arguments[at])) return arguments[at];
  // "start [/options] PROGRAM": "/unix PATH" names a file of this machine, any other word
  // that begins with "/" is one of start's options.
  for (++at; at < arguments.size(); ++at) {
    const std::string option = lowered(arguments[at]);
    if (option == "/unix") {
      return at + 1 < arguments.size() ? std::optional(arguments[at + 1]) : std::nullopt;
    }
    if (!option.starts_with('/')) return arguments[at];
    if (startOptionTakesValue(option)) ++at;
  }
  return std::nullopt;
}

std::optional<std::string> electronApp(const std::vector<std::string>& arguments) {
  // Electron's own options are all written "--name" or "--name=value".
  for (std::size_t at = 1; at < arguments.size(); ++at) {
    if (arguments[at] == "--") {
      return at + 1 < arguments.size() ? std::optional(arguments[at + 1]) : std::nullopt;
    }
    if (!arguments[at].starts_with('-')) return arguments[at];
  }
  return std::nullopt;
}

}  // namespace

Launcher launcherOf(std::string_view path) {
  const std::string_view stem = SharedPrograms::stemOf(path);
  if (stem == "wine" || stem == "wine-preloader" || stem == "wine64-preloader") {
    return Launcher::wine;
  }
  if (stem == "electron") return Launcher::electron;
  if (stem == "steam") return Launcher::steam;
  return Launcher::none;
}

std::optional<std::string> launchedFile(Launcher launcher,
                                        const std::vector<std::string>& arguments) {
  std::optional<std::string> file;
  if (launcher == Launcher::wine) file = wineFile(arguments);
  if (launcher == Launcher::electron) file = electronApp(arguments);
  if (file && file->empty()) return std::nullopt;
  return file;
}

std::optional<std::string> steamGame(const std::vector<std::string>& arguments) {
  constexpr std::string_view kRun = "steam://rungameid/";
  for (std::size_t at = 1; at < arguments.size(); ++at) {
    const std::string& word = arguments[at];
    if (lowered(word).starts_with(kRun)) {
      // "steam://rungameid/620/-novid": the game's number ends at the next "/".
      const std::string_view rest = std::string_view(word).substr(kRun.size());
      const std::string_view number = rest.substr(0, rest.find('/'));
      if (isGameNumber(number)) return std::string(number);
    }
    if (word == "-applaunch" && at + 1 < arguments.size() && isGameNumber(arguments[at + 1])) {
      return arguments[at + 1];
    }
  }
  return std::nullopt;
}

std::optional<std::string> wineUnixPath(std::string_view windowsPath, std::string_view prefix) {
  if (windowsPath.size() < 4 || std::isalpha(static_cast<unsigned char>(windowsPath[0])) == 0 ||
      windowsPath[1] != ':' || windowsPath[2] != '\\' || !prefix.starts_with('/')) {
    return std::nullopt;
  }
  std::string rest(windowsPath.substr(3));
  // A ".." would climb out of the drive: Wine's own paths never hold one.
  std::replace(rest.begin(), rest.end(), '\\', '/');
  if (rest.find("..") != std::string::npos) return std::nullopt;
  return std::string(prefix) + "/dosdevices/" +
         static_cast<char>(std::tolower(static_cast<unsigned char>(windowsPath[0]))) + ":/" + rest;
}

std::optional<std::string> winePrefixOf(const std::vector<std::string>& exec) {
  constexpr std::string_view kPrefix = "WINEPREFIX=";
  for (const std::string& word : exec) {
    if (word.starts_with(kPrefix) && word.size() > kPrefix.size()) {
      return word.substr(kPrefix.size());
    }
  }
  return std::nullopt;
}

bool isAppImage(std::string_view path) {
  return lowered(path.substr(path.rfind('/') + 1)).ends_with(".appimage");
}

}  // namespace kolvex::LauncherArguments
