#include "enforcement/HostsSection.hpp"

#include <unicode/utf8.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

#include "enforcement/ToolRunner.hpp"

namespace kolvex {
namespace {

constexpr std::string_view kBeginMarker = "# BEGIN KOLVEX TARNLOCK";
constexpr std::string_view kEndMarker = "# END KOLVEX TARNLOCK";
constexpr const char* kIncompleteSection =
    "Kolvex's hosts section is incomplete; no changes were made.";
constexpr const char* kRenameFailed = "Couldn't atomically update the hosts file.";

// Where the first marked section runs, line feed after it included; nothing when the markers
// do not pair up. Without a section, the empty range at the end of the text.
std::optional<std::pair<std::size_t, std::size_t>> sectionRange(std::string_view text) {
  const auto begin = text.find(kBeginMarker);
  if (begin == std::string_view::npos) {
    if (text.find(kEndMarker) != std::string_view::npos) return std::nullopt;
    return std::pair{text.size(), text.size()};
  }
  const auto end = text.find(kEndMarker, begin + kBeginMarker.size());
  if (end == std::string_view::npos) return std::nullopt;
  auto stop = end + kEndMarker.size();
  if (stop < text.size() && text[stop] == '\n') ++stop;
  return std::pair{begin, stop};
}

void appendSectionLines(std::string& text, const std::vector<std::string>& domains) {
  text.append(kBeginMarker).append("\n");
  for (const auto& domain : domains) {
    for (const auto& name : {domain, "www." + domain}) {
      text.append("0.0.0.0 ").append(name).append("\n");
      text.append(":: ").append(name).append("\n");
    }
  }
  text.append(kEndMarker).append("\n");
}

// Brings `text` to its new content in place and tells whether it changed. Hosts files of
// several MiB are common, so only what follows the old section is copied, never the text
// before it.
Result<bool> replaceSectionInPlace(std::string& text, const std::vector<std::string>& domains) {
  const auto range = sectionRange(text);
  if (!range) return fail(blockerError(kIncompleteSection));
  const auto [begin, stop] = *range;
  std::string tail = text.substr(stop);  // becomes everything from `begin` on
  if (!domains.empty()) {
    // The text as it stands without the old section must end with a line feed.
    const std::string_view rest = tail.empty() ? std::string_view(text).substr(0, begin) : tail;
    if (rest.empty() || rest.back() != '\n') tail += '\n';
    appendSectionLines(tail, domains);
  }
  if (std::string_view(text).substr(begin) == tail) return false;
  text.replace(begin, std::string::npos, tail);
  return true;
}

bool isValidUtf8(std::string_view bytes) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const auto length = static_cast<std::int64_t>(bytes.size());
  for (std::int64_t index = 0; index < length;) {
    // Hosts files are nearly all ASCII: eight such bytes at a time, then one character.
    while (index + 8 <= length) {
      std::uint64_t word;
      std::memcpy(&word, data + index, sizeof word);
      if ((word & 0x8080808080808080ULL) != 0) break;
      index += 8;
    }
    if (index >= length) break;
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
    // The state file's removal at the end of a block is synced; without this the removal could
    // reach the disk before the rename, leaving a section that no record would clean up.
    return files.syncDirectory(hostsFile.parent_path());
  }();
  (void)files.remove(temporary);  // best effort; after a rename there is nothing left to remove
  return replaced;
}

void flushNameCaches(const platform::Platform& platform) {
  (void)runTool(*platform.tools, platform.paths.dscacheutil, {"-flushcache"});
  (void)runTool(*platform.tools, platform.paths.killall, {"-HUP", "mDNSResponder"});
}

}  // namespace

std::vector<std::string> hostsNamesFor(const std::vector<std::string>& domains) {
  std::vector<std::string> names = domains;
  if (names.empty()) return names;
  for (const char* canary : {kDnsCanaryName, kDnsCanaryAbsoluteName}) {
    if (std::find(names.begin(), names.end(), canary) == names.end()) names.emplace_back(canary);
  }
  return names;
}

Result<std::string> replaceHostsSection(std::string_view text,
                                        const std::vector<std::string>& domains) {
  std::string result(text);
  if (auto replaced = replaceSectionInPlace(result, domains); !replaced) {
    return fail(replaced.error());
  }
  return result;
}

Result<void> updateHostsFile(const platform::Platform& platform,
                             const std::vector<std::string>& domains) {
  const auto& hostsFile = platform.paths.hostsFile;
  auto text = readHostsText(*platform.files, hostsFile);
  if (!text) return fail(text.error());
  auto changed = replaceSectionInPlace(*text, domains);
  if (!changed) return fail(changed.error());
  if (*changed) {
    auto attributes = platform.files->attributes(hostsFile);
    if (!attributes) return fail(attributes.error());
    auto replaced = replaceHostsFile(platform, *text, keptAttributes(*attributes));
    if (!replaced) return replaced;
  }
  flushNameCaches(platform);
  return {};
}

Result<bool> hostsFileCurrent(const platform::Platform& platform,
                              const std::vector<std::string>& domains) {
  auto text = readHostsText(*platform.files, platform.paths.hostsFile);
  if (!text) return fail(text.error());
  auto changed = replaceSectionInPlace(*text, domains);
  if (!changed) return fail(changed.error());
  return !*changed;
}

}  // namespace kolvex
