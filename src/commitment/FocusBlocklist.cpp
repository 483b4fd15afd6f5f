#include "commitment/FocusBlocklist.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>
#include <uriparser/Uri.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <unordered_set>

#include "commitment/AddressEscaping.hpp"
#include "commitment/DomainAscii.hpp"

namespace kolvex::FocusBlocklist {

namespace {

constexpr std::size_t kMaxDomains = 100;
constexpr std::size_t kMaxHostBytes = 253;
constexpr std::size_t kMaxLabelBytes = 63;

bool isSeparator(UChar32 c) {
  switch (c) {
    case ',':
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x85:
    case 0x2028:
    case 0x2029:
      return true;
    default:
      // Ill-formed UTF-8 comes back negative and stays inside its token.
      return c >= 0 && u_charType(c) == U_SPACE_SEPARATOR;
  }
}

// Calls `visit` with every non-empty token of `text`, as a view into it, until `visit`
// returns false. Answers whether every token was visited.
template <class Visit>
bool forEachToken(std::string_view text, Visit visit) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int64_t>(text.size());
  std::int64_t tokenStart = 0;
  std::int64_t index = 0;
  while (index < length) {
    const std::int64_t characterStart = index;
    UChar32 c;
    U8_NEXT(bytes, index, length, c);
    if (!isSeparator(c)) continue;
    if (characterStart > tokenStart &&
        !visit(text.substr(tokenStart, characterStart - tokenStart))) {
      return false;
    }
    tokenStart = index;
  }
  return length == tokenStart || visit(text.substr(tokenStart));
}

std::string rangeText(const UriTextRangeA& range) {
  return range.first == nullptr ? std::string() : std::string(range.first, range.afterLast);
}

std::string lowerCased(std::string_view text) {
  // In ASCII, lower-casing changes "A" to "Z" only, and nearly every entry is ASCII: this
  // saves two conversions to UTF-16 and back per entry.
  if (std::all_of(text.begin(), text.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

// The percent-decoded, lower-cased host of an http or https URL without user, password or
// port; nothing for any other candidate, including one the parser rejects. The candidate is
// escaped as a browser sends it first: what follows the host plays no part, so it may hold
// what people paste.
std::optional<std::string> hostOfCandidate(std::string candidate) {
  candidate = escapedAddress(std::move(candidate));
  UriUriA uri;
  const char* errorPosition = nullptr;
  if (uriParseSingleUriExA(&uri, candidate.data(), candidate.data() + candidate.size(),
                           &errorPosition) != URI_SUCCESS) {
    return std::nullopt;
  }
  struct Release {
    UriUriA* uri;
    ~Release() { uriFreeUriMembersA(uri); }
  } release{&uri};

  const std::string scheme = lowerCased(rangeText(uri.scheme));
  if (scheme != "https" && scheme != "http") return std::nullopt;
  // An "@" or a ":" after the host counts even with nothing around it: a website entry never
  // needs either.
  if (uri.userInfo.first != nullptr || uri.portText.first != nullptr) return std::nullopt;
  if (uri.hostText.first == nullptr) return std::nullopt;
  // An address in brackets is never a website domain, although its text may look like one.
  if (uri.hostData.ip6 != nullptr || uri.hostData.ipFuture.first != nullptr) return std::nullopt;

  std::string host = rangeText(uri.hostText);
  const char* end = uriUnescapeInPlaceExA(host.data(), URI_FALSE, URI_BR_DONT_TOUCH);
  host.resize(static_cast<std::size_t>(end - host.data()));
  return lowerCased(host);
}

bool isLabel(std::string_view label) {
  if (label.empty() || label.size() > kMaxLabelBytes) return false;
  if (label.front() == '-' || label.back() == '-') return false;
  return std::all_of(label.begin(), label.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
}

bool hasLetter(std::string_view label) {
  return std::any_of(label.begin(), label.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

bool isLocalName(std::string_view host) {
  return host == "localhost" || host.ends_with(".localhost") || host.ends_with(".local");
}

bool isNormalHost(std::string_view host) {
  if (host.size() > kMaxHostBytes) return false;
  std::size_t labels = 0;
  std::string_view lastLabel;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = host.find('.', start);
    lastLabel = host.substr(start, dot == std::string_view::npos ? host.npos : dot - start);
    if (!isLabel(lastLabel)) return false;
    ++labels;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return labels >= 2 && hasLetter(lastLabel) && !isLocalName(host);
}

// The normal name of one entry, or nothing when the entry is refused.
std::optional<std::string> normalName(std::string_view token) {
  std::string candidate;
  if (token.find("://") == std::string_view::npos) candidate = "https://";
  candidate += token;
  std::optional<std::string> decoded = hostOfCandidate(std::move(candidate));
  if (!decoded) return std::nullopt;
  // International names become their ASCII form here, so that every rule below, and every
  // list the service stores, deals in ASCII only.
  std::optional<std::string> host = asciiDomain(std::move(*decoded));
  if (!host) return std::nullopt;
  if (host->ends_with('.')) host->pop_back();
  if (host->starts_with("www.")) host->erase(0, 4);
  if (!isNormalHost(*host)) return std::nullopt;
  return host;
}

enum class Entries { normal, sendable };

// normalizedDomains; with Entries::sendable an entry whose normal name is not its own normal
// name is refused too.
std::expected<std::vector<std::string>, BlocklistError> domainsOf(std::string_view text,
                                                                  bool allowEmpty,
                                                                  Entries entries) {
  std::unordered_set<std::string> names;
  bool tooMany = false;
  std::optional<BlocklistError> refusal;
  forEachToken(text, [&](std::string_view token) {
    std::optional<std::string> name = normalName(token);
    if (!name || (entries == Entries::sendable && normalName(*name) != name)) {
      refusal = BlocklistError{BlocklistError::Kind::invalid, std::string(token)};
      return false;
    }
    // Past the limit the names no longer matter, but every entry must still be checked.
    if (!tooMany) {
      names.insert(std::move(*name));
      tooMany = names.size() > kMaxDomains;
    }
    return true;
  });
  if (refusal) return std::unexpected(std::move(*refusal));
  if (names.empty() && !allowEmpty)
    return std::unexpected(BlocklistError{BlocklistError::Kind::empty, {}});
  if (tooMany) return std::unexpected(BlocklistError{BlocklistError::Kind::tooMany, {}});
  std::vector<std::string> sorted(names.begin(), names.end());
  std::sort(sorted.begin(), sorted.end());
  return sorted;
}

}  // namespace

std::string BlocklistError::message() const {
  switch (kind) {
    case Kind::invalid:
      return "\u201C" + payload +
             "\u201D isn't a website domain. Use a domain such as example.com.";
    case Kind::applications:
      return payload;
    case Kind::empty:
      return "Add at least one website or app before starting Tarnlock.";
    case Kind::tooMany:
      return "Use at most 100 websites in a blocklist.";
  }
  return payload;
}

Error BlocklistError::toError() const {
  return blockerError(message());
}

std::expected<std::vector<std::string>, BlocklistError> normalizedDomains(std::string_view text,
                                                                          bool allowEmpty) {
  return domainsOf(text, allowEmpty, Entries::normal);
}

std::expected<std::vector<std::string>, BlocklistError> sendableDomains(std::string_view text,
                                                                        bool allowEmpty) {
  return domainsOf(text, allowEmpty, Entries::sendable);
}

std::vector<std::string_view> entriesOf(std::string_view text) {
  std::vector<std::string_view> entries;
  forEachToken(text, [&entries](std::string_view token) {
    entries.push_back(token);
    return true;
  });
  return entries;
}

}  // namespace kolvex::FocusBlocklist
