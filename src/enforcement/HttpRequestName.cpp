#include "enforcement/HttpRequestName.hpp"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <string>
#include <string_view>

#include "enforcement/HttpRequestTarget.hpp"

namespace kolvex {
namespace {

// Longer than every method in use; random text that starts with letters stops being a request
// here instead of being waited on.
constexpr std::size_t kMaxMethod = 24;
constexpr std::string_view kVersionPrefix = "HTTP/1.";

bool isTokenCharacter(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (std::isalnum(u) != 0) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// A request-target byte: visible ASCII or, as lenient servers take it, any byte of 0x80 and up.
bool isTargetCharacter(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (u > 0x20 && u < 0x7f) || u >= 0x80;
}

bool isBlank(char c) {
  return c == ' ' || c == '\t';
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

std::string_view withoutCarriageReturn(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

enum class Fit { whole, prefix, no };

struct RequestLine {
  Fit fit = Fit::no;
  std::string_view method;
  std::string_view target;
};

// Checks the request line, or the part of it that arrived (`whole` false), against
// method SP target SP HTTP/1.x.
RequestLine requestLine(std::string_view line, bool whole) {
  RequestLine parsed;
  std::size_t at = 0;
  while (at < line.size() && isTokenCharacter(line[at])) ++at;
  parsed.method = line.substr(0, at);
  if (parsed.method.size() > kMaxMethod) return parsed;
  if (!parsed.method.empty() && !std::isupper(static_cast<unsigned char>(parsed.method[0])))
    return parsed;
  if (at == line.size()) {
    parsed.fit = whole ? Fit::no : Fit::prefix;
    return parsed;
  }
  if (parsed.method.empty() || line[at] != ' ') return parsed;
  while (at < line.size() && line[at] == ' ') ++at;
  const std::size_t targetStart = at;
  while (at < line.size() && isTargetCharacter(line[at])) ++at;
  parsed.target = line.substr(targetStart, at - targetStart);
  if (at == line.size()) {
    parsed.fit = whole ? Fit::no : Fit::prefix;
    return parsed;
  }
  if (parsed.target.empty() || line[at] != ' ') return parsed;
  while (at < line.size() && line[at] == ' ') ++at;
  std::string_view version = line.substr(at);
  while (!version.empty() && version.back() == ' ') version.remove_suffix(1);
  if (!whole) {
    // What arrived of the version must start "HTTP/1." or be the start of it.
    const std::size_t common = std::min(version.size(), kVersionPrefix.size());
    if (version.substr(0, common) != kVersionPrefix.substr(0, common)) return parsed;
    if (version.size() > kVersionPrefix.size() &&
        (std::isdigit(static_cast<unsigned char>(version[kVersionPrefix.size()])) == 0 ||
         version.size() > kVersionPrefix.size() + 1)) {
      return parsed;
    }
    parsed.fit = Fit::prefix;
    return parsed;
  }
  if (version.size() != kVersionPrefix.size() + 1 || !version.starts_with(kVersionPrefix) ||
      std::isdigit(static_cast<unsigned char>(version.back())) == 0) {
    return parsed;
  }
  parsed.fit = Fit::whole;
  return parsed;
}

bool isHostHeader(std::string_view name) {
  static constexpr std::string_view kHost = "host";
  return name.size() == kHost.size() &&
         std::equal(name.begin(), name.end(), kHost.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == b;
         });
}

}  // namespace

NameReading readHttpRequestName(std::span<const std::uint8_t> bytes) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::size_t lineEnd = text.find('\n');
  const RequestLine line = requestLine(withoutCarriageReturn(text.substr(0, lineEnd)),
                                       lineEnd != std::string_view::npos);
  if (line.fit == Fit::no) return NameReading::nameless();
  if (line.fit == Fit::prefix) return NameReading::partial();

  NameReading reading = NameReading::partial();
  if (const auto host = requestTargetHost(line.method, line.target); host && !host->empty())
    reading.names.emplace_back(*host);
  for (std::size_t start = lineEnd + 1;; start = lineEnd + 1) {
    lineEnd = text.find('\n', start);
    // A header line is read only once it is whole: "Host: exam" may still become longer.
    if (lineEnd == std::string_view::npos) return reading;
    const std::string_view header = withoutCarriageReturn(text.substr(start, lineEnd - start));
    if (header.empty()) break;
    const auto colon = header.find(':');
    // A line without a name, or a folded continuation, is refused by servers (or read in
    // ways that differ between them): what it would name is unknown.
    if (colon == std::string_view::npos || colon == 0 || isBlank(header.front()) ||
        !std::all_of(header.begin(), header.begin() + static_cast<std::ptrdiff_t>(colon),
                     isTokenCharacter)) {
      return NameReading::broken(std::move(reading.names));
    }
    const std::string_view value = trimmed(header.substr(colon + 1));
    if (isHostHeader(header.substr(0, colon)) && !value.empty()) reading.names.emplace_back(value);
  }
  reading.ended = true;
  return reading;
}

}  // namespace kolvex
