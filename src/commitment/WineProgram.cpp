#include "commitment/WineProgram.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "commitment/LauncherArguments.hpp"
#include "commitment/ShellLink.hpp"

namespace kolvex::WineProgram {
namespace {

// Far above a real shell link.
constexpr std::size_t kMaxLinkBytes = 64 * 1024;

bool isShellLink(std::string_view path) {
  constexpr std::string_view kLink = ".lnk";
  return path.size() > kLink.size() &&
         std::equal(kLink.rbegin(), kLink.rend(), path.rbegin(), [](char a, char b) {
           return a == std::tolower(static_cast<unsigned char>(b));
         });
}

// The prefix a file of this machine lies in: the part before "/dosdevices/", as the paths that
// Wine's menu entries name are written.
std::optional<std::string> prefixAround(std::string_view path) {
  const auto at = path.find("/dosdevices/");
  if (at == std::string_view::npos || at == 0) return std::nullopt;
  return std::string(path.substr(0, at));
}

}  // namespace

std::string fileOf(const platform::DesktopEntryReader& reader, const std::vector<std::string>& exec,
                   std::uint32_t user, std::string file) {
  using LauncherArguments::wineUnixPath;
  auto prefix = LauncherArguments::winePrefixOf(exec);
  if (!prefix) {
    if (const auto home = reader.homeOf(user)) prefix = (*home / ".wine").string();
  }
  if (prefix) {
    if (auto onDisk = wineUnixPath(file, *prefix)) file = std::move(*onDisk);
  }
  if (!isShellLink(file) || !file.starts_with('/')) return file;
  const auto link = reader.regularFile(file);
  const auto bytes = link ? reader.readOwnedFile(*link, user, kMaxLinkBytes) : std::nullopt;
  const auto target = bytes ? ShellLink::targetOf(*bytes) : std::nullopt;
  if (!target) return file;
  // The link's own prefix first: it lies in the prefix whose programs it names.
  auto linkPrefix = prefixAround(file);
  if (!linkPrefix) linkPrefix = prefix;
  const auto program = linkPrefix ? wineUnixPath(*target, *linkPrefix) : std::nullopt;
  return program ? *program : file;
}

}  // namespace kolvex::WineProgram
