#include "platform/apps/linux/DesktopEntryKeys.hpp"

#include <glib.h>

#include <memory>
#include <vector>

namespace kolvex::platform {
namespace {

struct GFree {
  void operator()(gpointer pointer) const { g_free(pointer); }
};
struct GStrvFree {
  void operator()(gchar** strings) const { g_strfreev(strings); }
};
struct GKeyFileFree {
  void operator()(GKeyFile* file) const { g_key_file_free(file); }
};

constexpr const char* kGroup = G_KEY_FILE_DESKTOP_GROUP;
// Far beyond a real command line (Wine's and Steam's longest are some hundred bytes). Each word
// costs a string of its own, so a line of a million one-letter words would take some 20 times
// the entry's size; such an entry is no application.
constexpr std::size_t kMaxExecBytes = 32 * 1024;
constexpr std::size_t kMaxExecWords = 1024;

std::optional<std::string> stringKey(GKeyFile* keys, const char* key) {
  const std::unique_ptr<char, GFree> value(g_key_file_get_string(keys, kGroup, key, nullptr));
  if (!value || *value == '\0') return std::nullopt;
  return std::string(value.get());
}

// Exec split as the desktop's library splits it; field codes ("%U") are left out. Nothing when
// the line cannot be split.
std::optional<std::vector<std::string>> execWords(const std::string& commandLine) {
  if (commandLine.size() > kMaxExecBytes) return std::nullopt;
  gchar** words = nullptr;
  int count = 0;
  if (!g_shell_parse_argv(commandLine.c_str(), &count, &words, nullptr)) return std::nullopt;
  const std::unique_ptr<gchar*, GStrvFree> owner(words);
  if (static_cast<std::size_t>(count) > kMaxExecWords) return std::nullopt;
  std::vector<std::string> result;
  for (gchar** word = words; *word != nullptr; ++word) {
    if ((*word)[0] == '%' && (*word)[1] != '\0' && (*word)[2] == '\0') continue;
    result.emplace_back(*word);
  }
  return result;
}

}  // namespace

// The desktop's library (GDesktopAppInfo) would look TryExec and the program of Exec up on the
// service's own PATH, which is not the user's: under systemd it lacks /usr/games, so a game of
// the system's would not be an application at all. The keys are read here with the same
// key-file reader and the same rules, and both programs are looked up where the user's desktop
// finds them.
std::optional<DesktopEntry> parseDesktopEntry(const std::string& bytes,
                                              const ProgramExists& programExists) {
  const std::unique_ptr<GKeyFile, GKeyFileFree> keys(g_key_file_new());
  if (!g_key_file_load_from_data(keys.get(), bytes.data(), bytes.size(), G_KEY_FILE_NONE,
                                 nullptr) ||
      !g_key_file_has_group(keys.get(), kGroup) ||
      stringKey(keys.get(), G_KEY_FILE_DESKTOP_KEY_TYPE) != G_KEY_FILE_DESKTOP_TYPE_APPLICATION) {
    return std::nullopt;
  }
  DesktopEntry entry;
  if (const auto exec = stringKey(keys.get(), G_KEY_FILE_DESKTOP_KEY_EXEC)) {
    auto words = execWords(*exec);
    // The library refuses an entry whose program is not installed, and one it cannot split.
    if (!words || words->empty() || !programExists(words->front())) return std::nullopt;
    entry.exec = std::move(*words);
  }
  const std::unique_ptr<char, GFree> name(g_key_file_get_locale_string(
      keys.get(), kGroup, G_KEY_FILE_DESKTOP_KEY_NAME, nullptr, nullptr));
  entry.name = name ? name.get() : "";
  entry.flatpakId = stringKey(keys.get(), "X-Flatpak");
  entry.snapName = stringKey(keys.get(), "X-SnapInstanceName");
  entry.workingDirectory = stringKey(keys.get(), G_KEY_FILE_DESKTOP_KEY_PATH);
  const auto tryExec = stringKey(keys.get(), G_KEY_FILE_DESKTOP_KEY_TRY_EXEC);
  entry.hidden =
      g_key_file_get_boolean(keys.get(), kGroup, G_KEY_FILE_DESKTOP_KEY_HIDDEN, nullptr) ||
      (tryExec && !programExists(*tryExec));
  return entry;
}

}  // namespace kolvex::platform
