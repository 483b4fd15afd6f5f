#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Steam's key-value text files, read as hostile input: the user writes them. Only the few
// values the service needs are taken, and only in a form that names one folder.
namespace kolvex::SteamManifest {

// The library folders that "steamapps/libraryfolders.vdf" lists: every absolute "path" value.
std::vector<std::string> libraryFolders(std::string_view text);

// The folder below "steamapps/common" that "steamapps/appmanifest_N.acf" names: its "installdir"
// value, when that is one plain folder name (no "/", not "." or "..").
std::optional<std::string> installFolder(std::string_view text);

}  // namespace kolvex::SteamManifest
