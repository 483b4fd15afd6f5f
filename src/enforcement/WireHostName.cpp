#include "enforcement/WireHostName.hpp"

#include <algorithm>
#include <cctype>

#include "commitment/DomainAscii.hpp"

namespace kolvex {
namespace {

// Longer hosts are no DNS names; the cap keeps the conversion's work bounded.
constexpr std::size_t kMaxHost = 1024;

void dropTrailingDots(std::string_view& host) {
  while (!host.empty() && host.back() == '.') host.remove_suffix(1);
}

std::string asciiLowerCased(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool isNumber(std::string_view label) {
  if (label.size() > 2 && label[0] == '0' && label[1] == 'x') {
    return std::all_of(label.begin() + 2, label.end(),
                       [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
  }
  return !label.empty() && std::all_of(label.begin(), label.end(), [](char c) {
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
  });
}

// A URL parser reads a host whose last label is a number as an IPv4 address ("1.2.3.4",
// "0x7f.1", "2130706433").
bool isIpv4Literal(std::string_view host) {
  const auto dot = host.rfind('.');
  return isNumber(dot == std::string_view::npos ? host : host.substr(dot + 1));
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// URL parsers decode percent escapes in a host ("blocked%2Etest"), and a proxy that reads its
// request target with one connects to the decoded name.
std::string percentDecoded(std::string_view host) {
  std::string out;
  out.reserve(host.size());
  for (std::size_t at = 0; at < host.size(); ++at) {
    if (host[at] == '%' && at + 2 < host.size() && hexValue(host[at + 1]) >= 0 &&
        hexValue(host[at + 2]) >= 0) {
      out.push_back(static_cast<char>(hexValue(host[at + 1]) * 16 + hexValue(host[at + 2])));
      at += 2;
    } else {
      out.push_back(host[at]);
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> wireHostName(std::string_view raw) {
  if (raw.empty() || raw.front() == '[') return std::nullopt;
  const auto colon = raw.rfind(':');
  if (colon != std::string_view::npos) {
    // Two colons without brackets: a bare IPv6 address.
    if (raw.find(':') != colon) return std::nullopt;
    raw = raw.substr(0, colon);
  }
  if (raw.size() > kMaxHost) return std::nullopt;
  const std::string decoded =
      raw.find('%') == std::string_view::npos ? std::string(raw) : percentDecoded(raw);
  std::string_view host = decoded;
  dropTrailingDots(host);
  if (host.empty()) return std::nullopt;
  std::optional<std::string> ascii = asciiDomain(std::string(host));
  std::string name = ascii ? std::move(*ascii) : asciiLowerCased(host);
  // The conversion maps full-width and ideographic full stops to dots, so dots may trail again.
  std::string_view view = name;
  dropTrailingDots(view);
  name.resize(view.size());
  if (name.empty() || isIpv4Literal(name)) return std::nullopt;
  return name;
}

}  // namespace kolvex
