/*
 * Turns the rule text of an anchor into addresses, accepting a single form of rule.
 * parseAnchorRules cuts the text into lines and words, compares all words but the last with a
 * fixed prefix, and passes the last to canonicalAddress. The first line that does not fit fails
 * the whole text, so a caller gets either the full list or an error.
 */
#include "AnchorRules.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <array>

namespace kolvex::pf {
namespace {

// The returned views point into the text behind `line` and are valid only as long as it is.
std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> result;
  std::size_t position = 0;
  while (position < line.size()) {
    const std::size_t start = line.find_first_not_of(" \t", position);
    if (start == std::string_view::npos) break;
    const std::size_t end = std::min(line.find_first_of(" \t", start), line.size());
    result.push_back(line.substr(start, end - start));
    position = end;
  }
  return result;
}

}  // namespace

// Converting to binary and back gives equal addresses equal text: "2001:DB8:0:0::1" becomes
// "2001:db8::1".
std::optional<std::string> canonicalAddress(std::string_view text) {
  // inet_pton wants a terminated string and must not see anything after the address.
  if (text.empty() || text.size() >= INET6_ADDRSTRLEN) return std::nullopt;
  // c_str() would end at an embedded NUL, and whatever follows it would be ignored instead of
  // refused.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  const std::string address(text);
  const int family = address.find(':') == std::string::npos ? AF_INET : AF_INET6;
  std::array<unsigned char, 16> binary{};
  if (::inet_pton(family, address.c_str(), binary.data()) != 1) return std::nullopt;
  std::array<char, INET6_ADDRSTRLEN> canonical{};
  if (::inet_ntop(family, binary.data(), canonical.data(), canonical.size()) == nullptr) {
    return std::nullopt;
  }
  return std::string(canonical.data());
}

Result<std::vector<std::string>> parseAnchorRules(std::string_view text) {
  static constexpr std::array<std::string_view, 5> kPrefix{"block", "return", "out", "quick", "to"};
  std::vector<std::string> addresses;
  std::size_t lineNumber = 0;
  for (std::size_t start = 0; start < text.size();) {
    // A last line without a newline ends at the end of the text; `start` then becomes size + 1,
    // which ends the loop.
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    // Counted before blank lines are skipped, so the number in an error matches the line in the
    // input.
    ++lineNumber;
    const std::vector<std::string_view> lineWords = words(line);
    if (lineWords.empty()) continue;
    std::optional<std::string> address;
    if (lineWords.size() == kPrefix.size() + 1 &&
        std::equal(kPrefix.begin(), kPrefix.end(), lineWords.begin())) {
      address = canonicalAddress(lineWords.back());
    }
    if (!address) {
      return fail(blockerError("pfctl: line " + std::to_string(lineNumber) + ": unsupported rule"));
    }
    addresses.push_back(std::move(*address));
  }
  return addresses;
}

}  // namespace kolvex::pf
