#include "client/ApplicationCatalogue.hpp"

#include <gio/gdesktopappinfo.h>
#include <glib.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>

#include "client/BundleCatalogue.hpp"
#include "client/ServiceRequests.hpp"
#include "commitment/DesktopApplication.hpp"
#include "commitment/FocusApplicationPolicy.hpp"
#include "platform/apps/BundleReader.hpp"
#include "platform/system/RegularFile.hpp"

namespace kolvex::client {
namespace {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
using AppInfo = std::unique_ptr<GDesktopAppInfo, GObjectUnref>;

// Far above any real desktop entry, as the service reads them.
constexpr std::size_t kMaxEntryBytes = 256 * 1024;

std::string quoted(const std::string& text) {
  return "\u201C" + text + "\u201D";
}

// Case folding rather than lower case, so names compare equal in any letter case: "Straße" and
// "STRASSE" both give "strasse".
std::string folded(const std::string& text) {
  const std::unique_ptr<gchar, decltype(&g_free)> out(
      g_utf8_casefold(text.c_str(), static_cast<gssize>(text.size())), g_free);
  return out ? std::string(out.get()) : text;
}

bool hasKey(GDesktopAppInfo* info, const char* key) {
  return g_desktop_app_info_has_key(info, key) != FALSE;
}

ApplicationKind kindOf(GDesktopAppInfo* info) {
  // Tested in this order, so an entry that has both keys counts as a Flatpak.
  if (hasKey(info, "X-Flatpak")) return ApplicationKind::flatpak;
  if (hasKey(info, "X-SnapInstanceName")) return ApplicationKind::snap;
  return ApplicationKind::desktop;
}

// Every ".desktop" file below `directory`, with its desktop file ID.
void collect(const std::filesystem::path& directory, std::map<std::string, std::string>& found) {
  // Errors are not reported: a missing directory adds nothing, and an error midway ends the walk
  // of this directory but keeps what was found.
  std::error_code error;
  std::filesystem::recursive_directory_iterator files(
      directory, std::filesystem::directory_options::skip_permission_denied, error);
  for (; !error && files != std::filesystem::recursive_directory_iterator();
       files.increment(error)) {
    const auto id = DesktopApplication::desktopFileId(files->path(), directory);
    // An ID already found stays with its earlier file, which is how the order of the directories
    // becomes their priority.
    if (id && !found.contains(*id)) found.emplace(*id, files->path().string());
  }
}

// The entry at `path`, read as a regular file of at most kMaxEntryBytes without blocking: a FIFO
// or a device in the menu's folders would hold a plain open for ever.
AppInfo appInfoAt(const std::string& path) {
  const auto file = platform::readRegularFile(path, kMaxEntryBytes);
  if (!file) return nullptr;
  const std::unique_ptr<GKeyFile, decltype(&g_key_file_unref)> keys(g_key_file_new(),
                                                                    g_key_file_unref);
  if (!g_key_file_load_from_data(keys.get(), file->bytes.data(), file->bytes.size(),
                                 G_KEY_FILE_KEEP_TRANSLATIONS, nullptr)) {
    return nullptr;
  }
  return AppInfo(g_desktop_app_info_new_from_keyfile(keys.get()));
}

std::optional<CatalogueEntry> entryAt(const std::string& path, const std::string& id,
                                      bool menuOnly) {
  const AppInfo info = appInfoAt(path);
  if (!info || g_desktop_app_info_get_is_hidden(info.get())) return std::nullopt;
  if (menuOnly && g_desktop_app_info_get_nodisplay(info.get())) return std::nullopt;
  const char* name = g_app_info_get_name(G_APP_INFO(info.get()));
  char* icon = g_desktop_app_info_get_string(info.get(), "Icon");
  const std::string iconText = icon != nullptr ? icon : "";
  g_free(icon);
  return CatalogueEntry{
      .name = name != nullptr ? name : id,
      .id = id,
      .kind = kindOf(info.get()),
      .path = path,
      .icon = iconText,
      .isProtected = FocusApplicationPolicy::protectedBundleIdentifiers().contains(id)};
}

// Desktop file ID to file, the first directory that has it winning.
std::map<std::string, std::string> entryFiles(
    const std::vector<std::filesystem::path>& directories) {
  std::map<std::string, std::string> found;
  for (const auto& directory : directories) collect(directory, found);
  return found;
}

// "solo.desktop" gives "solo", the desktop ID the catalogue lists it under.
std::string withoutDesktopExtension(const std::string& text) {
  if (!DesktopApplication::hasDesktopExtension(text)) return text;
  return text.substr(0, text.size() - std::string_view(".desktop").size());
}

// Whether the name or ID of `entry` holds `word` (case-folded). A word that ends in ".desktop"
// is (a part of) a desktop entry's file name as the list shows it: "solo.desktop" is held by
// "solo" and "twin-solo", not by "solo-extra", and not by any bundle.
bool holds(const CatalogueEntry& entry, const std::string& word) {
  if (DesktopApplication::hasDesktopExtension(word)) {
    return entry.kind != ApplicationKind::bundle &&
           (folded(entry.id) + ".desktop").find(word) != std::string::npos;
  }
  return folded(entry.name).find(word) != std::string::npos ||
         folded(entry.id).find(word) != std::string::npos;
}

Result<FocusApplication> desktopFileAt(const std::string& argument,
                                       const std::vector<std::filesystem::path>& directories) {
  std::error_code ignored;
  // Made absolute and cleared of "." and ".." in the text alone, so that it can be compared with
  // the directories. Symbolic links are not followed.
  const auto path = std::filesystem::absolute(argument, ignored).lexically_normal();
  std::optional<std::string> id;
  for (const auto& directory : directories) {
    if ((id = DesktopApplication::desktopFileId(path, directory))) break;
  }
  // A file outside all the directories has no desktop file ID, so its name without the extension
  // serves: "/opt/tool/Tool.desktop" gives "Tool".
  if (!id) id = path.stem().string();
  const auto entry = entryAt(path.string(), *id, false);
  if (!entry) {
    return fail(clientError(quoted(argument) +
                            " isn't an application: the file is missing, hidden or not an "
                            "application's desktop entry."));
  }
  return applicationOf(*entry);
}

}  // namespace

Environment processEnvironment() {
  return [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    // An empty variable counts as unset, so the defaults apply to it too.
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
  };
}

std::vector<std::filesystem::path> applicationDirectories(const Environment& environment) {
  std::vector<std::filesystem::path> directories;
  // Only absolute directories count; a relative one is ignored, as the rules say.
  const auto add = [&directories](const std::filesystem::path& base) {
    if (base.is_absolute()) directories.push_back(base / "applications");
  };
  if (const auto dataHome = environment("XDG_DATA_HOME")) {
    add(*dataHome);
  } else if (const auto home = environment("HOME")) {
    add(std::filesystem::path(*home) / ".local" / "share");
  }
  const std::string dataDirs = environment("XDG_DATA_DIRS").value_or("/usr/local/share:/usr/share");
  std::size_t start = 0;
  // For "/a::/b", start goes 0, 3, 4 and 7: "/a" is added, the empty piece at 3 is skipped, "/b"
  // is added, and 7 is past the size of 6. Without a further colon, min() turns npos into the
  // size, so the last piece ends there.
  while (start <= dataDirs.size()) {
    const auto end = std::min(dataDirs.find(':', start), dataDirs.size());
    if (end > start) add(dataDirs.substr(start, end - start));
    start = end + 1;
  }
  return directories;
}

std::vector<std::filesystem::path> bundleDirectories(const Environment& environment) {
  std::vector<std::filesystem::path> directories;
  // Without an absolute HOME, only the shared folder is searched.
  if (const auto home = environment("HOME"); home && std::filesystem::path(*home).is_absolute()) {
    directories.push_back(std::filesystem::path(*home) / "Applications");
  }
  directories.emplace_back("/Applications");
  return directories;
}

CatalogueFolders catalogueFolders(const Environment& environment) {
  return {.desktopEntries = applicationDirectories(environment),
          .bundles = bundleDirectories(environment)};
}

std::vector<CatalogueEntry> listApplications(const CatalogueFolders& folders) {
  std::vector<CatalogueEntry> entries;
  for (const auto& [id, path] : entryFiles(folders.desktopEntries)) {
    if (auto entry = entryAt(path, id, true)) entries.push_back(std::move(*entry));
  }
  for (auto& bundle : listBundles(folders.bundles, *platform::makeBundleReader())) {
    entries.push_back(std::move(bundle));
  }
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return std::pair(folded(a.name), a.id) < std::pair(folded(b.name), b.id);
  });
  return entries;
}

Result<FocusApplication> findApplication(const std::string& argument,
                                         const CatalogueFolders& folders) {
  if (isBundleArgument(argument)) return bundleAt(argument, *platform::makeBundleReader());
  if (DesktopApplication::hasDesktopExtension(argument) &&
      argument.find('/') != std::string::npos) {
    return desktopFileAt(argument, folders.desktopEntries);
  }
  const auto files = entryFiles(folders.desktopEntries);
  for (const std::string& id : {argument, withoutDesktopExtension(argument)}) {
    const auto file = files.find(id);
    if (file == files.end()) continue;
    if (const auto entry = entryAt(file->second, file->first, false)) return applicationOf(*entry);
  }
  const auto entries = listApplications(folders);
  const auto byId = std::ranges::find_if(entries, [&argument](const CatalogueEntry& entry) {
    return entry.kind == ApplicationKind::bundle && entry.id == argument;
  });
  if (byId != entries.end()) return applicationOf(*byId);
  // By its name as the menu shows it, or by the file name as the list shows it.
  std::vector<CatalogueEntry> named;
  for (const CatalogueEntry& entry : entries) {
    if (folded(entry.name) == folded(argument) ||
        (entry.kind != ApplicationKind::bundle &&
         std::filesystem::path(entry.path).filename() == argument)) {
      named.push_back(entry);
    }
  }
  if (named.size() == 1) return applicationOf(named.front());
  if (named.empty()) {
    return fail(clientError(quoted(argument) +
                            " isn't an application. Name it as the menu shows it, by its "
                            "desktop ID or by the path of its .desktop file or .app folder; "
                            "\"tarnlock apps\" lists them."));
  }
  std::string message = quoted(argument) + " names more than one app. Name one by its ID:";
  for (const CatalogueEntry& entry : named) {
    message += "\n  " + entry.id + "  (" + entry.name + ", " + entry.path + ")";
  }
  return fail(clientError(message));
}

std::vector<CatalogueEntry> matchingApplications(std::vector<CatalogueEntry> entries,
                                                 const std::vector<std::string>& words) {
  std::vector<std::string> wanted;
  for (const auto& word : words) wanted.push_back(folded(word));
  std::erase_if(entries, [&wanted](const CatalogueEntry& entry) {
    return !std::ranges::all_of(wanted,
                                [&entry](const std::string& word) { return holds(entry, word); });
  });
  return entries;
}

}  // namespace kolvex::client
