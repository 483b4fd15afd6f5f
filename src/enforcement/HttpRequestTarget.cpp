#include "enforcement/HttpRequestTarget.hpp"

#include <algorithm>
#include <cctype>

namespace kolvex {
namespace {

bool isSchemeCharacter(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '-' || c == '.';
}

// User information ends at the last "@" of the authority, as URL parsers read it.
std::string_view withoutUserInformation(std::string_view authority) {
  const auto at = authority.rfind('@');
  return at == std::string_view::npos ? authority : authority.substr(at + 1);
}

}  // namespace

std::optional<std::string_view> requestTargetHost(std::string_view method,
                                                  std::string_view target) {
  if (method == "CONNECT") return withoutUserInformation(target);
  const auto separator = target.find("://");
  if (separator == std::string_view::npos || separator == 0 ||
      !std::all_of(target.begin(), target.begin() + static_cast<std::ptrdiff_t>(separator),
                   isSchemeCharacter)) {
    return std::nullopt;
  }
  std::string_view authority = target.substr(separator + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  return withoutUserInformation(authority);
}

}  // namespace kolvex
