#include "enforcement/HostsSection.hpp"

#include <unicode/utf8.h>

#include <cerrno>
#include <cstdint>

#include "enforcement/ToolRunner.hpp"

namespace kolvex {
namespace {

constexpr std::string_view kBeginMarker = "# BEGIN KOLVEX TARNLOCK";
constexpr std::string_view kEndMarker = "# END KOLVEX TARNLOCK";
constexpr const char* kIncompleteSection =
    "Kolvex's hosts section is incomplete; no changes were made.";
constexpr const char* kRenameFailed = "Couldn't atomically update the hosts file.";

// The text without the first marked section, or nothing when the markers do not pair up.
std::optional<std::string> withoutSection(std::string_view text) {
  const auto begin = text.find(kBeginMarker);
  if (begin == std::string_view::npos) {
    if (text.find(kEndMarker) != std::string_view::npos) return std::nullopt;
    return std::string(text);
  }
  const auto end = text.find(kEndMarker, begin + kBeginMarker.size());
  if (end == std::string_view::npos) return std::nullopt;
  auto stop = end + kEndMarker.size();
  if (stop < text.size() && text[stop] == '\n') ++stop;
  return std::string(text.substr(0, begin)).append(text.substr(stop));
}

void appendSection(std::string& text, const std::vector<std::string>& domains) {
  if (text.empty() || text.back() != '\n') text += '\n';
  text.append(kBeginMarker).append("\n");
  for (const auto& domain : domains) {
    for (const auto& name : {domain, "www." + domain}) {
      text.append("0.0.0.0 ").append(name).append("\n");
      text.append(":: ").append(name).append("\n");
    }
  }
  text.append(kEndMarker).append("\n");
}

bool isValidUtf8(std::string_view bytes) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const auto length = static_cast<std::int64_t>(bytes.size());
  for (std::int64_t index = 0; index < length;) {
    UChar32 character;
    U8_NEXT(data, index, length, character);
    if (character < 0) return false;
  }
  return true;
}

Result<std::string> readHostsText(platform::FileSystem& files, const std::filesystem::path& path) {
  auto bytes = files.readFile(path);
  if (!bytes) return bytes;
  // The file is text; bytes that are not UTF-8 would be rewritten as something else, so a
  // file that holds any is left alone.
  if (!isValidUtf8(*bytes)) return fail(posixError(EILSEQ, "read " + path.string()));
  return bytes;
}

// The mode, owner and group the new file takes over. A symbolic link's own bits say nothing
// about who may write the file (they read 0777), so for a link the defaults apply: copying them
// would leave a hosts file that every user can rewrite.
platform::FileAttributes keptAttributes(const platform::FileAttributes& old) {
  if (old.type == platform::FileType::symlink) {
    return {.type = platform::FileType::regular, .mode = 0644, .owner = 0, .group = 0};
  }
  return old;
}

// Writes `text` beside `hostsFile` with the given attributes, forced to disk, and renames it over
// `hostsFile`. The temporary file is gone afterwards whatever happened.
Result<void> replaceHostsFile(const platform::Platform& platform, const std::string& text,
                              const platform::FileAttributes& attributes) {
  auto& files = *platform.files;
  const auto& hostsFile = platform.paths.hostsFile;
  const auto temporary = hostsFile.parent_path() / (".kolvex-hosts-" + platform.newUuid());
  auto replaced = [&]() -> Result<void> {
    if (auto written = files.writeNewFile(temporary, text); !written) return written;
    auto attributed =
        files.setAttributes(temporary, attributes.mode, attributes.owner, attributes.group);
    if (!attributed) return attributed;
    if (auto synced = files.syncFile(temporary); !synced) return synced;
    if (!files.rename(temporary, hostsFile)) return fail(blockerError(kRenameFailed));
    return {};
  }();
  (void)files.remove(temporary);  // best effort; after a rename there is nothing left to remove
  return replaced;
}

void flushNameCaches(const platform::Platform& platform) {
  (void)runTool(*platform.tools, platform.paths.dscacheutil, {"-flushcache"});
  (void)runTool(*platform.tools, platform.paths.killall, {"-HUP", "mDNSResponder"});
}

}  // namespace

Result<std::string> replaceHostsSection(std::string_view text,
                                        const std::vector<std::string>& domains) {
  auto remaining = withoutSection(text);
  if (!remaining) return fail(blockerError(kIncompleteSection));
  if (!domains.empty()) appendSection(*remaining, domains);
  return std::move(*remaining);
}

Result<void> updateHostsFile(const platform::Platform& platform,
                             const std::vector<std::string>& domains) {
  const auto& hostsFile = platform.paths.hostsFile;
  auto text = readHostsText(*platform.files, hostsFile);
  if (!text) return fail(text.error());
  auto updated = replaceHostsSection(*text, domains);
  if (!updated) return fail(updated.error());
  if (*updated != *text) {
    auto attributes = platform.files->attributes(hostsFile);
    if (!attributes) return fail(attributes.error());
    auto replaced = replaceHostsFile(platform, *updated, keptAttributes(*attributes));
    if (!replaced) return replaced;
  }
  flushNameCaches(platform);
  return {};
}

}  // namespace kolvex
