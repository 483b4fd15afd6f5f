#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "enforcement/HostsSection.hpp"

namespace {

constexpr std::string_view kBegin = "# BEGIN KOLVEX TARNLOCK";
constexpr std::string_view kEnd = "# END KOLVEX TARNLOCK";

std::size_t occurrences(std::string_view text, std::string_view marker) {
  std::size_t count = 0;
  for (auto at = text.find(marker); at != std::string_view::npos; at = text.find(marker, at + 1))
    ++count;
  return count;
}

// Names as the blocklist hands them over: lower-case letters, digits, dots and hyphens.
std::string asDomain(std::string_view bytes) {
  static constexpr std::string_view kAlphabet = "abcdefghijklmnopqrstuvwxyz0123456789.-";
  std::string name;
  for (const unsigned char byte : bytes) name += kAlphabet[byte % kAlphabet.size()];
  return name;
}

}  // namespace

// Input: the hosts text, then after its first NUL byte the domains, separated by NUL bytes.
// With domains, the result is the text outside the old section (ending in a line break) and then
// exactly one new section; when that outside text holds no section of its own, removing the new
// one gives it back. A second old section stays where it was, by design.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto split = input.find('\0');
  const std::string_view text = input.substr(0, split);
  std::vector<std::string> domains;
  for (auto rest = split == std::string_view::npos ? std::string_view() : input.substr(split + 1);
       !rest.empty();) {
    const auto end = rest.find('\0');
    domains.push_back(asDomain(rest.substr(0, end)));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }

  auto outside = kolvex::replaceHostsSection(text, {});
  auto replaced = kolvex::replaceHostsSection(text, domains);
  if (outside.has_value() != replaced.has_value()) __builtin_trap();
  if (!replaced) return 0;
  if (domains.empty()) {
    if (*replaced != *outside) __builtin_trap();
    return 0;
  }
  std::string before = *outside;
  if (before.empty() || before.back() != '\n') before += '\n';
  if (!std::string_view(*replaced).starts_with(before)) __builtin_trap();
  const std::string_view section = std::string_view(*replaced).substr(before.size());
  if (!section.starts_with(std::string(kBegin) + "\n") ||
      !section.ends_with(std::string(kEnd) + "\n") || occurrences(section, kBegin) != 1 ||
      occurrences(section, kEnd) != 1) {
    __builtin_trap();
  }
  if (occurrences(*outside, kBegin) == 0) {
    auto removed = kolvex::replaceHostsSection(*replaced, {});
    if (!removed || *removed != before) __builtin_trap();
  }
  return 0;
}
