#include "enforcement/PacketFilter.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <charconv>
#include <cstdint>

#include "enforcement/HostsSection.hpp"
#include "enforcement/ToolRunner.hpp"

namespace kolvex {
namespace {

// pf evaluates an anchor only where the main rules call it. kAnchorName lies under "com.apple/",
// so without this line the loaded rules would have no effect.
constexpr std::string_view kAnchorCheck = "anchor \"com.apple/*\"";
constexpr const char* kCustomConfiguration =
    "The system firewall has a custom configuration without the standard Apple anchor. Tarnlock "
    "hasn't started.";
constexpr const char* kNoEnableReference = "The firewall didn't return an enable reference.";

// Whether the text holds nothing but white space and line breaks.
bool isBlank(std::string_view text) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int64_t>(text.size());
  for (std::int64_t index = 0; index < length;) {
    UChar32 character;
    U8_NEXT(data, index, length, character);
    // U8_NEXT gives a negative value for malformed UTF-8, so such output counts as content. Empty
    // text is blank.
    if (character < 0 || !u_isUWhiteSpace(character)) return false;
  }
  return true;
}

// The code point at `index` when it is a line break (LF, VT, FF, CR, NEL, LS, PS), with its
// length in bytes; 0 otherwise.
std::size_t lineBreakLength(std::string_view text, std::size_t index) {
  // The caller steps byte by byte, which is harmless in UTF-8: the lead bytes C2 and E2 never
  // occur inside a character. CR LF counts as two breaks, with an empty line between them.
  const auto byte = static_cast<unsigned char>(text[index]);
  if (byte >= 0x0A && byte <= 0x0D) return 1;
  const auto rest = text.substr(index);
  if (rest.starts_with("\xC2\x85")) return 2;
  if (rest.starts_with("\xE2\x80\xA8") || rest.starts_with("\xE2\x80\xA9")) return 3;
  return 0;
}

std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> result;
  std::size_t start = 0;
  for (std::size_t index = 0; index < text.size();) {
    if (const auto length = lineBreakLength(text, index); length > 0) {
      result.push_back(text.substr(start, index - start));
      index += length;
      start = index;
    } else {
      ++index;
    }
  }
  result.push_back(text.substr(start));
  return result;
}

std::string_view lastColonPiece(std::string_view line) {
  std::string_view last;
  for (std::size_t start = 0; start <= line.size();) {
    const auto colon = std::min(line.find(':', start), line.size());
    // Empty pieces are passed over: "Token : 123" gives " 123", and "a:b:" gives "b".
    if (colon > start) last = line.substr(start, colon - start);
    start = colon + 1;
  }
  return last;
}

std::string_view trimSpacesAndTabs(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::string ruleText(const std::vector<std::string>& addresses) {
  std::string text;
  // "quick" makes the first matching rule final, so later rules cannot let the packet through. An
  // empty list gives empty text.
  for (const auto& address : addresses) text += "block return out quick to " + address + "\n";
  return text;
}

Result<std::string> pfctl(const platform::Platform& platform,
                          const std::vector<std::string>& arguments,
                          const std::optional<std::string>& input = std::nullopt) {
  return runTool(*platform.tools, platform.paths.pfctl, arguments, input);
}

// The loaded filter rules. A filter with neither filter nor translation rules has never been
// configured in this boot, so the main rule set is loaded first; one with translation rules
// only is someone's custom configuration and is left as it is.
Result<std::string> filterListing(const platform::Platform& platform) {
  auto listing = pfctl(platform, {"-sr"});
  if (!listing || !isBlank(*listing)) return listing;
  auto translation = pfctl(platform, {"-sn"});
  if (!translation) return translation;
  if (!isBlank(*translation)) return listing;
  if (auto loaded = pfctl(platform, {"-f", platform.paths.pfConf}); !loaded) {
    return loaded;
  }
  // The listing is read again because the first one, taken before the main rules were loaded, was
  // blank.
  return pfctl(platform, {"-sr"});
}

}  // namespace

std::optional<std::uint64_t> unsigned64TokenValue(std::string_view token) {
  bool negative = false;
  if (token.starts_with('+')) {
    token.remove_prefix(1);
  } else if (token.starts_with('-')) {
    negative = true;
    token.remove_prefix(1);
  }
  if (token.empty() || token.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  if (negative) {
    if (token.find_first_not_of('0') != std::string_view::npos) return std::nullopt;
    return 0;
  }
  std::uint64_t value = 0;
  if (std::from_chars(token.data(), token.data() + token.size(), value).ec != std::errc()) {
    return std::nullopt;
  }
  return value;
}

bool isUnsigned64Token(std::string_view token) {
  return unsigned64TokenValue(token).has_value();
}

std::optional<std::string> parseEnableToken(std::string_view output) {
  for (const auto line : lines(output)) {
    if (line.find("Token :") == std::string_view::npos) continue;
    const auto token = trimSpacesAndTabs(lastColonPiece(line));
    // The first line with the label decides; an unusable token there ends the search.
    if (!isUnsigned64Token(token)) return std::nullopt;
    return std::string(token);
  }
  return std::nullopt;
}

Result<std::string> enableFirewallBlock(const platform::Platform& platform,
                                        const std::vector<std::string>& addresses) {
  auto listing = filterListing(platform);
  if (!listing) return fail(listing.error());
  if (listing->find(kAnchorCheck) == std::string::npos) {
    return fail(blockerError(kCustomConfiguration));
  }
  if (auto loaded = loadAnchorRules(platform, addresses); !loaded) return fail(loaded.error());
  auto enabled = pfctl(platform, {"-E"});
  if (!enabled) return fail(enabled.error());
  auto token = parseEnableToken(*enabled);
  if (!token) return fail(blockerError(kNoEnableReference));
  return std::move(*token);
}

Result<void> loadAnchorRules(const platform::Platform& platform,
                             const std::vector<std::string>& addresses) {
  auto loaded = pfctl(platform, {"-a", kAnchorName, "-f", "-"}, ruleText(addresses));
  if (!loaded) return fail(loaded.error());
  return {};
}

void cutConnections(const platform::Platform& platform, const std::vector<std::string>& addresses) {
  for (const auto& address : addresses) {
    (void)pfctl(platform, {"-k", "0.0.0.0/0", "-k", address});
    if (address.find(':') != std::string::npos) {
      (void)pfctl(platform, {"-k", "::/0", "-k", address});
    }
  }
}

Result<void> clearNetworkBlock(const platform::Platform& platform,
                               const std::optional<std::string>& token) {
  auto flushed = pfctl(platform, {"-a", kAnchorName, "-F", "rules"});
  // This gives back one reference only; pf stays enabled while others hold theirs.
  if (token && isUnsigned64Token(*token)) (void)pfctl(platform, {"-X", *token});
  auto cleaned = updateHostsFile(platform, {});
  // The flush result is looked at only now so that its failure does not hold up the other steps;
  // it takes precedence over a hosts error.
  if (!flushed) return fail(flushed.error());
  return cleaned;
}

}  // namespace kolvex
