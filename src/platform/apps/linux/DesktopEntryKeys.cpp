#include "platform/apps/linux/DesktopEntryKeys.hpp"

#include <gio/gdesktopappinfo.h>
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
struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct GKeyFileFree {
  void operator()(GKeyFile* file) const { g_key_file_free(file); }
};

std::optional<std::string> stringKey(GDesktopAppInfo* info, const char* key) {
  const std::unique_ptr<char, GFree> value(g_desktop_app_info_get_string(info, key));
  if (!value || *value == '\0') return std::nullopt;
  return std::string(value.get());
}

// Exec split as the desktop's library splits it; field codes ("%U") are left out.
std::vector<std::string> execWords(GAppInfo* info) {
  const char* commandLine = g_app_info_get_commandline(info);
  if (commandLine == nullptr) return {};
  gchar** words = nullptr;
  if (!g_shell_parse_argv(commandLine, nullptr, &words, nullptr)) return {};
  const std::unique_ptr<gchar*, GStrvFree> owner(words);
  std::vector<std::string> result;
  for (gchar** word = words; *word != nullptr; ++word) {
    if ((*word)[0] == '%' && (*word)[1] != '\0' && (*word)[2] == '\0') continue;
    result.emplace_back(*word);
  }
  return result;
}

}  // namespace

std::optional<DesktopEntry> parseDesktopEntry(const std::string& bytes,
                                              const ProgramExists& programExists) {
  const std::unique_ptr<GKeyFile, GKeyFileFree> keys(g_key_file_new());
  if (!g_key_file_load_from_data(keys.get(), bytes.data(), bytes.size(), G_KEY_FILE_NONE,
                                 nullptr)) {
    return std::nullopt;
  }
  // Refuses anything but Type=Application, and an entry whose TryExec is not installed.
  const std::unique_ptr<GDesktopAppInfo, GObjectUnref> info(
      g_desktop_app_info_new_from_keyfile(keys.get()));
  if (!info) return std::nullopt;
  DesktopEntry entry;
  const char* name = g_app_info_get_name(G_APP_INFO(info.get()));
  entry.name = name != nullptr ? name : "";
  entry.exec = execWords(G_APP_INFO(info.get()));
  entry.flatpakId = stringKey(info.get(), "X-Flatpak");
  entry.snapName = stringKey(info.get(), "X-SnapInstanceName");
  entry.workingDirectory = stringKey(info.get(), "Path");
  // Looked up again on our own search path: the library used the service's PATH.
  const auto tryExec = stringKey(info.get(), "TryExec");
  entry.hidden =
      g_desktop_app_info_get_is_hidden(info.get()) || (tryExec && !programExists(*tryExec));
  return entry;
}

}  // namespace kolvex::platform
